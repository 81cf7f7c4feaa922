/*
 * Registers the program to start at login by keeping one desktop entry in the autostart folder.
 * registerApp writes the file, unregisterApp deletes it, and status reads it back, so the file is
 * the only record and edits by other programs count. entryText and execProgram are a pair: the
 * path must survive quoting and unquoting unchanged, or status would not recognise the entry just
 * written.
 */
#include "Platform/Linux/XdgAutostartLoginItems.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <system_error>
#include <vector>

namespace wistrel {

namespace {

Error failure(int errorNumber) {
    return Error(XdgAutostartLoginItems::kErrorDomain, errorNumber, std::generic_category().message(errorNumber));
}

// A program path as the first argument of an Exec value: quoted when it holds
// a reserved character, then with the string escape of desktop entries.
std::string quoteExecArgument(const std::string& argument) {
    static const std::string reserved = " \t\n\"'\\><~|&;$*?#()`";
    // Two layers: a backslash before special characters inside the quotes, then every backslash
    // doubled. /opt/a$b becomes "/opt/a\$b" and then "/opt/a\\$b", quotes included.
    std::string quoted = argument;
    if (argument.find_first_of(reserved) != std::string::npos) {
        quoted = "\"";
        for (char c : argument) {
            if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
            quoted += c;
        }
        quoted += '"';
    }
    std::string escaped;
    for (char c : quoted) {
        if (c == '\\') escaped += '\\';
        escaped += c;
    }
    return escaped;
}

std::string unescapeString(const std::string& value) {
    std::string out;
    for (std::size_t i = 0; i < value.size(); ++i) {
        // A backslash at the very end is kept as it is; an escape not listed yields the character
        // after it.
        if (value[i] == '\\' && i + 1 < value.size()) {
            const char next = value[++i];
            switch (next) {
                case 's': out += ' '; break;
                case 'n': out += '\n'; break;
                case 't': out += '\t'; break;
                case 'r': out += '\r'; break;
                default: out += next; break;
            }
        } else {
            out += value[i];
        }
    }
    return out;
}

// The keys of the [Desktop Entry] group.
std::vector<std::pair<std::string, std::string>> desktopEntryKeys(std::istream& in) {
    std::vector<std::pair<std::string, std::string>> keys;
    bool inEntry = false;
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty() || line[0] == '#') continue;
        if (line[0] == '[') {
            inEntry = line == "[Desktop Entry]";
            continue;
        }
        if (!inEntry) continue;
        // Split at the first equals sign, so a value may hold more of them.
        const auto eq = line.find('=');
        if (eq == std::string::npos) continue;
        auto trim = [](std::string s) {
            const auto b = s.find_first_not_of(" \t");
            const auto e = s.find_last_not_of(" \t");
            return b == std::string::npos ? std::string() : s.substr(b, e - b + 1);
        };
        keys.emplace_back(trim(line.substr(0, eq)), trim(line.substr(eq + 1)));
    }
    return keys;
}

}  // namespace

std::filesystem::path XdgAutostartLoginItems::defaultAutostartDir() {
    // A relative path is ignored, as the XDG base directory rules require an absolute one.
    if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && *xdg == '/') {
        return std::filesystem::path(xdg) / "autostart";
    }
    if (const char* home = std::getenv("HOME"); home && *home) {
        return std::filesystem::path(home) / ".config" / "autostart";
    }
    return std::filesystem::temp_directory_path() / "autostart";
}

// entryFile_ is built from dir_, not from the moved-from parameter, so dir_ must be declared
// before it.
XdgAutostartLoginItems::XdgAutostartLoginItems(std::filesystem::path autostartDir, std::filesystem::path executable)
    : dir_(std::move(autostartDir)), executable_(std::move(executable)), entryFile_(dir_ / "wistrel.desktop") {}

std::string XdgAutostartLoginItems::entryText(const std::filesystem::path& executable) {
    std::ostringstream out;
    out << "[Desktop Entry]\n"
        << "Type=Application\n"
        << "Name=Wistrel\n"
        << "Comment=Push-to-talk dictation\n"
        << "Exec=" << quoteExecArgument(executable.string()) << "\n"
        << "Icon=wistrel\n"
        << "Terminal=false\n"
        << "X-GNOME-Autostart-enabled=true\n";
    return out.str();
}

std::string XdgAutostartLoginItems::execProgram(const std::string& execValue) {
    // Undone in the reverse order of quoteExecArgument: string escapes first, then the quotes.
    // Arguments after the program are dropped.
    const std::string value = unescapeString(execValue);
    std::size_t i = value.find_first_not_of(" \t");
    if (i == std::string::npos) return {};
    std::string program;
    if (value[i] == '"') {
        for (++i; i < value.size() && value[i] != '"'; ++i) {
            if (value[i] == '\\' && i + 1 < value.size()) ++i;
            program += value[i];
        }
        if (i >= value.size()) return {};  // no closing quote
    } else {
        for (; i < value.size() && value[i] != ' ' && value[i] != '\t'; ++i) program += value[i];
    }
    return program;
}

LoginItems::Status XdgAutostartLoginItems::status() const {
    std::ifstream in(entryFile_);
    if (!in) return Status::notRegistered;
    bool namesUs = false;
    bool hidden = false;
    for (const auto& [key, value] : desktopEntryKeys(in)) {
        // A later Exec line replaces an earlier one. The comparison is by text, so an entry for a
        // copy in another folder reads as notRegistered.
        if (key == "Exec") namesUs = execProgram(value) == executable_.string();
        if (key == "Hidden") hidden = value == "true";
    }
    return namesUs && !hidden ? Status::enabled : Status::notRegistered;
}

Result<void> XdgAutostartLoginItems::registerApp() {
    std::error_code ec;
    std::filesystem::create_directories(dir_, ec);
    if (ec) return failure(ec.value());

    // The temporary file sits in the same folder because rename cannot cross file systems. Its
    // name does not end in .desktop, so a leftover is not taken for an entry.
    std::string temp = (dir_ / ".wistrel.desktop.XXXXXX").string();
    const int fd = ::mkstemp(temp.data());
    if (fd < 0) return failure(errno);
    const std::string text = entryText(executable_);
    std::size_t written = 0;
    int error = 0;
    while (written < text.size()) {
        // write may take only part of the text or be interrupted by a signal; the loop goes on
        // from what was written.
        const ssize_t n = ::write(fd, text.data() + written, text.size() - written);
        if (n < 0) {
            if (errno == EINTR) continue;
            error = errno;
            break;
        }
        written += static_cast<std::size_t>(n);
    }
    // mkstemp creates the file accessible to its owner alone.
    if (!error && ::fchmod(fd, 0644) != 0) error = errno;
    // Flushed before the rename, so a crash does not leave the final name on a file without its
    // content.
    if (!error && ::fsync(fd) != 0) error = errno;
    // Closed even after an error, but the first error is the one reported.
    if (::close(fd) != 0 && !error) error = errno;
    if (!error && ::rename(temp.c_str(), entryFile_.c_str()) != 0) error = errno;
    if (error) {
        ::unlink(temp.c_str());
        return failure(error);
    }
    return {};
}

Result<void> XdgAutostartLoginItems::unregisterApp() {
    // An entry already gone counts as success, so this can be repeated.
    if (::unlink(entryFile_.c_str()) != 0 && errno != ENOENT) return failure(errno);
    return {};
}

}  // namespace wistrel
