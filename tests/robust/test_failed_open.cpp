// Files that cannot be played, opened through the real window: the real file dialog (typed
// into as a person would), the real handlers and the real engine, on an X display. A failed
// open leaves the window as it was, says nothing, and the next open plays.
#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QAbstractItemView>
#include <QFileDialog>
#include <QLineEdit>
#include <QWindow>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "main.h"
#include "tests/support/dialog_driver.h"
#include "tests/support/event_loop.h"
#include "tests/support/forwarding_graph.h"
#include "tests/support/media.h"
#include "tests/support/test_main.h"
#include "tests/support/x_driver.h"

using namespace std::chrono_literals;

namespace {

using Kind = TestMedia::Kind;

// What the window shows.
struct Shown {
    QString caption;
    QString size;
    QString time;
    int max = -1;
    int position = -1;
    bool timer = false;

    bool operator==(const Shown&) const = default;
    friend std::ostream& operator<<(std::ostream& out, const Shown& s)
    {
        return out << '"' << s.caption.toStdString() << "\" \"" << s.size.toStdString() << "\" \""
                   << s.time.toStdString() << "\" max " << s.max << " at " << s.position
                   << (s.timer ? " timer on" : " timer off");
    }
};

TForm1* form = nullptr;
std::vector<Shown> atCreate; // what the window showed as each open asked for a graph

Shown Show(const TForm1& f)
{
    return {f.Caption(), f.Label_VideoSize->Caption(), f.Label_Time->Caption(), f.TrackBar1->Max(),
        f.TrackBar1->Position(), f.Timer1->Enabled()};
}

// Every graph the handler asks for is the engine's own (through a proxy); the factory notes
// what the window shows at the moment the handler asks for a new graph: after the old graph
// has gone, so nothing can change the display from then on but the open itself.
class WatchingFactory final : public ForwardingGraphs<PassingGraph> {
    HRESULT CreateObject(REFIID riid, void** ppv) override
    {
        if (form)
            atCreate.push_back(Show(*form));
        return ForwardingGraphs::CreateObject(riid, ppv);
    }
    ComPtr<PassingGraph> Wrap(ComPtr<IUnknown> inner) override { return PassingGraph::Make(std::move(inner)); }
};

// Opens a path through the dialog. A dialog still up long after the answer (a name it will
// not take) is closed, so that the test fails instead of hanging.
bool OpenThroughDialog(const std::string& path)
{
    AnswerFileDialog(QString::fromStdString(path));
    bool stuck = false;
    QTimer guard;
    guard.setSingleShot(true);
    QObject::connect(&guard, &QTimer::timeout, [&] {
        if (auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget())) {
            stuck = true;
            dialog->reject();
        }
    });
    guard.start(15000);
    form->Button_Open->click();
    return !stuck;
}

struct BadInput {
    const char* name;
    std::function<std::string()> path;
};

// What a person could pick in the dialog; folders are opened by the dialog itself.
const std::vector<BadInput>& BadInputs()
{
    static const std::vector<BadInput> inputs{
        {"ZeroBytes", [] { return TestMedia::Path(Kind::Empty); }},
        {"NoiseNamedMp4", [] { return TestMedia::Path(Kind::NoiseMp4); }},
        {"Text", [] { return TestMedia::Path(Kind::Text); }},
        {"Mp4CutInItsIndex", [] { return TestMedia::Path(Kind::Mp4CutInIndex); }},
        {"BadMatroskaHeader", [] { return TestMedia::Path(Kind::BadMatroskaHeader); }},
        {"WebmCutAt1Percent", [] { return TestMedia::Truncated(Kind::WebmVp8Vorbis, 1); }},
        {"NamedPipe", [] { return TestMedia::Path(Kind::Pipe); }},
        {"DevZero", [] { return std::string("/dev/zero"); }},
        {"DanglingLink", [] { return TestMedia::Path(Kind::DanglingLink); }},
        {"LinkLoop", [] { return TestMedia::Path(Kind::LinkLoop); }},
        {"Missing", [] { return TestMedia::Path(Kind::Missing); }},
        {"MissingWithHash", [] { return TestMedia::Folder() + "/#missing?.webm"; }},
    };
    return inputs;
}

class WindowOpen : public ::testing::Test {
protected:
    static void SetUpTestSuite() { factory = std::make_unique<WatchingFactory>(); }
    static void TearDownTestSuite() { factory.reset(); }

    void SetUp() override
    {
        form = new TForm1;
        form->show();
        ASSERT_TRUE(WaitUntil([] { return form->windowHandle() && form->windowHandle()->isExposed(); }, 5000ms));
        atCreate.clear();
    }
    void TearDown() override
    {
        form->DoDestroy();
        delete form;
        form = nullptr;
        QApplication::processEvents();
    }

    // Opens a good file and waits until the display counts past its first second.
    void OpenAndPlay(Kind kind, const char* caption, int max)
    {
        ASSERT_TRUE(OpenThroughDialog(TestMedia::Path(kind)));
        ASSERT_EQ(form->Caption(), caption);
        ASSERT_EQ(form->TrackBar1->Max(), max);
        ASSERT_TRUE(WaitUntil([] { return form->Label_Time->Caption().startsWith("0:00:01/"); }, 10000ms))
            << form->Label_Time->Caption().toStdString();
        EXPECT_TRUE(form->Timer1->Enabled());
    }

    static inline std::unique_ptr<WatchingFactory> factory;
};

TEST_F(WindowOpen, LeavesTheWindowAsItWasAndTheNextOpenPlays)
{
    OpenAndPlay(Kind::WebmVp8Vorbis, "webm-vp8-vorbis-320x240-3s.webm", 3);
    EXPECT_EQ(form->Label_VideoSize->Caption(), "320×240");

    for (const BadInput& input : BadInputs()) {
        SCOPED_TRACE(input.name);
        const std::string path = input.path();
        atCreate.clear();
        ASSERT_TRUE(OpenThroughDialog(path)) << "the dialog would not take " << path;
        ASSERT_EQ(atCreate.size(), 1u) << "the handler asked for one graph";
        EXPECT_EQ(form->OpenDialog1->FileName().toStdString(), path) << "the dialog gave another name";
        EXPECT_EQ(Show(*form), atCreate.front());
        EXPECT_EQ(form->Caption(), "webm-vp8-vorbis-320x240-3s.webm");
        EXPECT_EQ(form->TrackBar1->Max(), 3);
        EXPECT_FALSE(QApplication::activeModalWidget()) << "a message came up";
        // Nothing arrives late either.
        PumpFor(100ms);
        EXPECT_EQ(Show(*form), atCreate.front());
    }

    // Another clip, with another length and size: the display works again.
    OpenAndPlay(Kind::OggTheoraVorbis, "ogg-theora-vorbis-240x180-3s.ogg", 3);
    EXPECT_EQ(form->Label_VideoSize->Caption(), "240×180");
    ASSERT_TRUE(WaitUntil([] { return form->TrackBar1->Position() >= 2; }, 10000ms));
}

// An MP3 with no header that gives its length: the seek bar still gets its range when the
// file opens, the only time the program asks.
TEST_F(WindowOpen, AnMp3WithoutALengthHeaderStillGetsItsSeekBarRange)
{
    OpenAndPlay(Kind::Mp3Bare, "mp3-64k-mono-bare-2s.mp3", 2);
    EXPECT_EQ(form->Label_VideoSize->Caption(), "");
    EXPECT_TRUE(form->Label_Time->Caption().endsWith("/0:00:02")) << form->Label_Time->Caption().toStdString();
}

// Files that open and play although not all is well with them.
TEST_F(WindowOpen, OddButPlayableFilesOpenAndPlay)
{
    struct Case {
        const char* name;
        std::function<std::string()> path;
        const char* size;
    };
    const Case cases[] = {
        // The engine renders the video and says that the audio could not be: a partial success.
        {"a stream with no decoder", [] { return TestMedia::Path(Kind::UndecodableAudio); }, "320×240"},
        // Longer than the 260 bytes of the platform's usual path buffer.
        {"a path of 400 bytes", [] { return TestMedia::NestedCopy(Kind::OggTheoraVorbis, 400); }, "240×180"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = c.path();
        ASSERT_TRUE(OpenThroughDialog(path));
        EXPECT_EQ(form->OpenDialog1->FileName().toStdString(), path);
        EXPECT_EQ(form->Caption().toStdString(), path.substr(path.rfind('/') + 1));
        EXPECT_EQ(form->Label_VideoSize->Caption(), c.size);
        EXPECT_EQ(form->TrackBar1->Max(), 3);
        EXPECT_TRUE(form->Timer1->Enabled());
        ASSERT_TRUE(WaitUntil([] { return form->TrackBar1->Position() >= 1; }, 10000ms))
            << form->Label_Time->Caption().toStdString();
        EXPECT_TRUE(form->Label_Time->Caption().endsWith("/0:00:03")) << form->Label_Time->Caption().toStdString();
        form->Button_Stop->click();
    }
}

} // namespace

int main(int argc, char** argv)
{
    return RunTests(argc, argv, TestProgram(TestApplication::Vcl).Platform("xcb"));
}
