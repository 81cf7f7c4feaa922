// The application asked to quit (SIGTERM, as a desktop session's logout does)
// while one of its panels is up: it ends at once with status 0, whatever the
// panel was doing. Under scripts/with-headless-services, with the fake relay
// as the speech service and the insertion tests' Qt window as the target.
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>

#include <QCoreApplication>

#include <gtest/gtest.h>

#include "support/TempDir.h"
#include "support/net/FakeRelay.h"
#include "support/net/SpeechSocketAnswer.h"
#include "support/qt/TargetWindow.h"
#include "support/qt/WistrelProcess.h"
// Last: Xlib's macros clash with the headers above.
#include "support/qt/DesktopUser.h"

namespace wistrel {
namespace {

namespace fs = std::filesystem;
using test::pumpUntil;

// Bounds of the waits for the application: generous, the machine may be
// loaded. The quit itself has its own, the one a user would notice.
constexpr int kStartMs = 60000;
constexpr int kDictationMs = 60000;
constexpr int kQuitMs = 5000;
// Each case is repeated: the hang it guards against depends on what is still
// queued at the quit.
constexpr int kRuns = 10;
// Speech the microphone hears while the key is held: a little longer than the
// shortest press the application takes as a dictation (16 kHz, 16 bits).
const std::string kSpeech = "/usr/share/pocketsphinx/test/data/goforward.raw";
constexpr std::size_t kSpeechBytes = 16000 * 2 * 13 / 10;
const QString kTranscript = "go forward ten meters";

fs::path buildDir() { return fs::read_symlink("/proc/self/exe").parent_path(); }

class QuitTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        static int argc = 1;
        static char name[] = "integration_app";
        static char* argv[] = {name, nullptr};
        if (!QCoreApplication::instance()) new QCoreApplication(argc, argv);
    }

    void SetUp() override {
        ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "run under scripts/with-headless-services";
        // A relay token that is still valid: no first launch, no token request.
        const auto exp = std::chrono::duration_cast<std::chrono::seconds>(
                             std::chrono::system_clock::now().time_since_epoch() + std::chrono::hours(24))
                             .count();
        ASSERT_TRUE(test::storeCredentials(test::FakeRelay::makeJwt({{"exp", exp}, {"sub", "quit-test"}}), "device"));
        test::answerSpeechWith(relay, kTranscript.toStdString());
        std::ifstream in(kSpeech, std::ios::binary);
        std::string speech(kSpeechBytes, '\0');
        ASSERT_TRUE(in.read(speech.data(), static_cast<std::streamsize>(speech.size()))) << kSpeech;
        std::ofstream(clip(), std::ios::binary) << speech;
        ASSERT_TRUE(target.start()) << "the target window did not come up";
    }

    void TearDown() override {
        test::releaseHotkey();
        if (wistrel) wistrel->quit();
        test::storeCredentials("", "");
    }

    // A new run of the application with folders of its own, its hotkey ready.
    void launch(int run, bool composeMode) {
        wistrel.reset();
        wistrel = std::make_unique<test::WistrelProcess>(
            QString::fromStdString((buildDir() / "wistrel").string()), home.path() / std::to_string(run),
            std::map<QString, QVariant>{{"relayBaseURL", QString::fromStdString(relay.baseURL())},
                                        {"useAppleSpeech", false},
                                        {"smartPolish", false},
                                        {"composeMode", composeMode}});
        ASSERT_TRUE(wistrel->start()) << "wistrel did not start";
        ASSERT_TRUE(wistrel->waitForLog("shortcut_registered", kStartMs)) << wistrel->output();
    }

    // The events of the application's log, for failure messages.
    std::string events() const {
        std::string out;
        for (const auto& record : wistrel->log()) out += " " + record.value("event", "?");
        return out + "\n" + wistrel->output();
    }

    void focusField() {
        target.send({{"cmd", "set"}, {"widget", "line"}, {"text", ""}});
        ASSERT_TRUE(target.takeFocus("line")) << "the target window did not take the focus";
    }

    // Holds Alt+Space until the capture runs; the key stays down.
    void startRecording() {
        test::holdHotkey();
        ASSERT_TRUE(wistrel->waitForLog("capture_started", kStartMs)) << events();
    }

    // A whole dictation: the key held while the speech plays, then let go.
    void dictate() {
        ASSERT_NO_FATAL_FAILURE(startRecording());
        EXPECT_TRUE(test::playIntoMicrophone(clip().string()));
        test::releaseHotkey();
    }

    fs::path clip() const { return home.path() / "speech.raw"; }

    // SIGTERM now; the exit must come within kQuitMs, with status 0.
    void expectQuickCleanQuit() {
        const auto status = wistrel->terminate(kQuitMs);
        EXPECT_EQ(status, std::optional<int>(0))
            << (status ? "exit status " + std::to_string(*status) : "no normal exit within 5 s (killed)") << ", after"
            << events();
    }

    test::TempDir home;
    test::FakeRelay relay;
    test::TargetWindow target{QString::fromStdString((buildDir() / "InsertionTargetWindow").string())};
    std::unique_ptr<test::WistrelProcess> wistrel;
};

// The dictated text has just arrived; the panel is fading out and closes.
TEST_F(QuitTest, RightAfterAnInsertionAsThePanelCloses) {
    for (int run = 0; run < kRuns && !HasFailure(); ++run) {
        SCOPED_TRACE("run " + std::to_string(run));
        ASSERT_NO_FATAL_FAILURE(launch(run, false));
        ASSERT_NO_FATAL_FAILURE(focusField());
        ASSERT_NO_FATAL_FAILURE(dictate());
        ASSERT_TRUE(pumpUntil([&] { return !wistrel->log("insert_done").empty(); }, kDictationMs)) << events();
        expectQuickCleanQuit();
        EXPECT_EQ(target.text("line"), kTranscript);
    }
}

TEST_F(QuitTest, WhileTheRecordingPanelShows) {
    for (int run = 0; run < kRuns && !HasFailure(); ++run) {
        SCOPED_TRACE("run " + std::to_string(run));
        ASSERT_NO_FATAL_FAILURE(launch(run, false));
        ASSERT_NO_FATAL_FAILURE(startRecording());
        expectQuickCleanQuit();
        test::releaseHotkey();
    }
}

TEST_F(QuitTest, WhileTheComposePanelIsOpen) {
    for (int run = 0; run < kRuns && !HasFailure(); ++run) {
        SCOPED_TRACE("run " + std::to_string(run));
        ASSERT_NO_FATAL_FAILURE(launch(run, true));
        ASSERT_NO_FATAL_FAILURE(focusField());
        ASSERT_NO_FATAL_FAILURE(dictate());
        ASSERT_TRUE(wistrel->waitForLog("composition_show", kDictationMs)) << events();
        expectQuickCleanQuit();
        EXPECT_EQ(target.text("line"), "") << "the quit inserted the composition";
    }
}

}  // namespace
}  // namespace wistrel
