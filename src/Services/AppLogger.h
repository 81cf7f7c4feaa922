#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace wistrel {

enum class LogLevel { debug, info, warn, error };
enum class LogComponent { audio, relay, asr, polish, enhance, insertion, correction, ui, license };

std::string_view toString(LogLevel level);
std::string_view toString(LogComponent component);

// The optional parts of a record. `data` is a JSON object; the callers of this
// system pass string values.
struct LogFields {
    std::optional<std::string> sessionId = std::nullopt;
    std::optional<std::string> msg = std::nullopt;
    std::optional<nlohmann::json> data = std::nullopt;
};

// The structured log: one JSON object per line in a rotating pair of files
// under <application support>/logs, echoed to stderr. Callable from any thread;
// callers never wait for the disk.
//   AppLogger::info(LogComponent::audio, "hotkey_down", {.sessionId = id, .data = {{"key", "v"}}});
namespace AppLogger {

void setup();

void debug(LogComponent component, std::string_view event, LogFields fields = {});
void info(LogComponent component, std::string_view event, LogFields fields = {});
void warn(LogComponent component, std::string_view event, LogFields fields = {});
void error(LogComponent component, std::string_view event, LogFields fields = {});

// The tail of the log: the last `lastLines` pieces of the backup and current
// files split at line feeds, or "(no logs yet)".
std::string readLogs(int lastLines);

std::filesystem::path logDir();

// Waits until every record queued before the call is in the file.
void flush();

// Tests: writes out what is queued, closes the file and forgets the folder, so
// the next record computes it again from the installed AppPaths.
void resetForTesting();

}  // namespace AppLogger

}  // namespace wistrel
