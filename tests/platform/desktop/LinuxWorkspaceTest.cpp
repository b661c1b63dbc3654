/*
 * Tests LinuxWorkspace's folder showing and settings opening against a fake file manager on the
 * session bus and against scripts that replace the programs it starts. RecordingPrograms puts a
 * temporary directory first on PATH for the fixture's lifetime, so each program added there runs a
 * script that writes its arguments to a file that arguments() polls for. The fixture routes the
 * log to a capturing sink and creates a folder whose name mixes blanks, non-ASCII letters and
 * shell syntax. This checks that the path travels as a percent-encoded file URI and comes back
 * unchanged.
 */
#include "platform/desktop/LinuxWorkspace.h"

#include "platform/core/CapturingLogSink.h"
#include "platform/desktop/FakeFileManager.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

using namespace ravelt;

namespace {

// Programs the workspace starts, replaced by scripts first on PATH that write their
// arguments, one a line, into a file of their name.
class RecordingPrograms {
public:
    RecordingPrograms()
    {
        // The old PATH is kept so the destructor can restore it; otherwise later tests would keep
        // running the scripts.
        m_originalPath = qgetenv("PATH");
        // Prepending makes the scripts win over real programs of the same name.
        qputenv("PATH", m_directory.path().toUtf8() + ':' + m_originalPath);
    }
    ~RecordingPrograms() { qputenv("PATH", m_originalPath); }

    void add(const QString& name)
    {
        QFile script(m_directory.filePath(name));
        script.open(QIODevice::WriteOnly);
        // printf '%s\n' writes one argument per line. Writing to a .tmp file and then renaming it
        // means arguments() never reads a half-written record.
        script.write(QStringLiteral("#!/bin/sh\nprintf '%s\\n' \"$@\" > '%1.tmp' && mv '%1.tmp' '%1'\n")
                         .arg(record(name))
                         .toUtf8());
        script.close();
        // Owner execute permission is what lets the PATH lookup run the script.
        script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
    // The arguments of the program's run, once it ran.
    std::optional<QStringList> arguments(const QString& name) const
    {
        // Waits with qWaitFor's default timeout; an empty optional means the program never ran.
        if (!QTest::qWaitFor([&] { return QFile::exists(record(name)); }))
            return std::nullopt;
        QFile file(record(name));
        file.open(QIODevice::ReadOnly);
        // SkipEmptyParts drops the empty piece after the final newline.
        return QString::fromUtf8(file.readAll()).split(u'\n', Qt::SkipEmptyParts);
    }

private:
    QString record(const QString& name) const { return m_directory.filePath(name + QStringLiteral(".args")); }

    QTemporaryDir m_directory;
    QByteArray m_originalPath;
};

class LinuxWorkspaceTest : public ::testing::Test {
protected:
    LinuxWorkspaceTest()
    {
        // The log sink is global, so the destructor puts the default sink back for the next test.
        Logger::setSink(log);
        QDir(root.path()).mkpath(folderName);
    }
    ~LinuxWorkspaceTest() override { Logger::setSink(Logger::defaultSink()); }

    QString folder() const { return root.filePath(folderName); }

    // Blanks, non-ASCII letters, and what a shell or a command line would take as syntax.
    const QString folderName = QStringLiteral("My Räume & 100% \"a\" 'b' $(c);d");
    // Blanks become %20, ä becomes its UTF-8 bytes %C3%A4, % becomes %25 and " becomes %22, while
    // &, ', $, (, ) and ; stay literal.
    const QString encodedFolderName = QStringLiteral("My%20R%C3%A4ume%20&%20100%25%20%22a%22%20'b'%20$(c);d");
    QTemporaryDir root;
    RecordingPrograms programs;
    std::shared_ptr<CapturingLogSink> log = std::make_shared<CapturingLogSink>();
    // Declared last, so the workspace is built after PATH has changed and destroyed before PATH is
    // restored.
    LinuxWorkspace workspace;
};

TEST_F(LinuxWorkspaceTest, FileManagerOnTheBusShowsTheFolderByItsEncodedURI)
{
    FakeFileManager fileManager;
    // Requires the fake to own the bus name, so the call cannot fall through to xdg-open and still
    // pass.
    ASSERT_TRUE(fileManager.isRegistered());
    // xdg-open is replaced even here, so a fallback would run the script instead of opening a real
    // window.
    programs.add(QStringLiteral("xdg-open"));

    EXPECT_TRUE(QCoro::waitFor(workspace.showFolder(folder())));

    ASSERT_EQ(fileManager.shownFolderURIs().size(), 1);
    const QString uri = fileManager.shownFolderURIs()[0];
    EXPECT_TRUE(uri.startsWith("file:///")) << qPrintable(uri);
    EXPECT_TRUE(uri.endsWith("/" + encodedFolderName)) << qPrintable(uri);
    // Decoding the URI must give back the exact path, odd characters included.
    EXPECT_EQ(QUrl(uri).toLocalFile(), folder());
}

TEST_F(LinuxWorkspaceTest, WithoutAFileManagerXdgOpenGetsTheEncodedURI)
{
    // An activatable file manager would answer the bus call, so xdg-open would never run.
    if (FakeBusService::isActivatable(QStringLiteral("org.freedesktop.FileManager1")))
        GTEST_SKIP() << "this machine starts a file manager on demand";
    programs.add(QStringLiteral("xdg-open"));

    EXPECT_TRUE(QCoro::waitFor(workspace.showFolder(folder())));

    const std::optional<QStringList> arguments = programs.arguments(QStringLiteral("xdg-open"));
    ASSERT_TRUE(arguments);
    // The URI must arrive as a single argument, not split on its blanks or shell characters.
    ASSERT_EQ(arguments->size(), 1) << qPrintable(arguments->join(" | "));
    EXPECT_TRUE(arguments->at(0).endsWith("/" + encodedFolderName)) << qPrintable(arguments->at(0));
    EXPECT_EQ(QUrl(arguments->at(0)).toLocalFile(), folder());
}

TEST_F(LinuxWorkspaceTest, AFolderThatIsGoneIsNotShown)
{
    FakeFileManager fileManager;
    // A missing folder makes showFolder return false without asking the file manager.
    EXPECT_FALSE(QCoro::waitFor(workspace.showFolder(root.filePath(QStringLiteral("gone")))));
    EXPECT_TRUE(fileManager.shownFolderURIs().isEmpty());
}

TEST_F(LinuxWorkspaceTest, MicrophoneSettingsOpenTheSoundMixerAndTheScreenHasNone)
{
    programs.add(QStringLiteral("pavucontrol"));

    // Screen recording has no settings to open here, so the call returns false and leaves an Info
    // line under "Workspace".
    EXPECT_FALSE(workspace.openPrivacySettings(PrivacySettingsPane::screenRecording));
    EXPECT_FALSE(log->messages(QStringLiteral("Workspace"), LogLevel::Info).isEmpty());

    EXPECT_TRUE(workspace.openPrivacySettings(PrivacySettingsPane::microphone));
    // Microphone settings run pavucontrol with exactly one argument, --tab=4.
    EXPECT_EQ(programs.arguments(QStringLiteral("pavucontrol")), QStringList{"--tab=4"});
}

} // namespace
