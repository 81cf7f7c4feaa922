/*
 * Runs the screenshots script as a child process and then inspects the PNG files it leaves in a
 * temporary directory. The script's clean exit is checked first; after that the image of each
 * panel state is loaded and judged by its size and its number of colours.
 */
#include <set>

#include <QImage>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace wistrel::test {
namespace {

TEST(ScreenshotsTest, TheScriptWritesAnImageOfEveryPanelState) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString out = dir.filePath("shots");
    QProcess script;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // The script inherits the rest of the test's environment; this one variable is added or
    // replaced.
    environment.insert("WISTREL_BUILD_DIR", WISTREL_TEST_HELPER_DIR);
    script.setProcessEnvironment(environment);
    script.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    script.start(QString(WISTREL_SOURCE_DIR) + "/scripts/screenshots", {out});
    ASSERT_TRUE(script.waitForFinished(120000));
    ASSERT_EQ(script.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(script.exitCode(), 0);

    for (const char* state : {"recording", "recording-text", "polishing", "compose", "compose-undo", "compose-error",
                              "compose-translating", "compose-processing", "compose-editing",
                              "compose-spoken-edit"}) {
        SCOPED_TRACE(state);
        const QImage image(out + "/panel-" + state + ".png");
        // A null image covers both a file that is absent and one that cannot be decoded.
        ASSERT_FALSE(image.isNull()) << "missing or unreadable";
        EXPECT_GE(image.width(), 300);
        EXPECT_GE(image.height(), 150);
        std::set<QRgb> colours;
        // Sampling alternate rows and columns reads about a quarter of the pixels: a 300 by 150
        // image gives 150 * 75 = 11250 samples.
        for (int y = 0; y < image.height(); y += 2) {
            for (int x = 0; x < image.width(); x += 2) colours.insert(image.pixel(x, y));
        }
        EXPECT_GE(colours.size(), 16u) << "the image is blank";
    }
}

}  // namespace
}  // namespace wistrel::test
