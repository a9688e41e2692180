// The window's handlers on Windows, against a fake Filter Graph Manager registered in place of
// the system's: which calls reach the graph, in which order, and what the window shows. The
// window is the real one of the class library; the file dialog is the system's, answered from
// a timer of this thread while it runs modally.
#include <gtest/gtest.h>

#include <windows.h>

#include <commdlg.h>
#include <dlgs.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "fake_graph.h"
#include "main.h"

using Calls = std::vector<std::string>;

namespace {

// The answer for the next file dialog of this thread: a name to type in, or empty to cancel.
std::wstring dialogAnswer;
// Counts the timer ticks spent looking for the dialog; -1 once it has been answered, which tells
// LookForDialog to stop its timer.
int dialogTries = 0;

// Called for each top-level window of the thread: TRUE goes on to the next one, FALSE ends the
// search. #32770 is the window class of the system's dialogs; one that is not yet visible is
// passed over and tried again at a later tick.
BOOL CALLBACK AnswerIfDialog(HWND window, LPARAM)
{
    wchar_t name[16] = {};
    GetClassNameW(window, name, 16);
    if (std::wstring(name) != L"#32770" || !IsWindowVisible(window))
        return TRUE;
    if (dialogAnswer.empty()) {
        PostMessageW(window, WM_COMMAND, IDCANCEL, 0);
    } else {
        // Sent, so that the name is in the box before the posted IDOK is handled. The buttons'
        // commands are posted, so that this callback returns before the dialog acts on them.
        SendMessageW(window, CDM_SETCONTROLTEXT, cmb13, reinterpret_cast<LPARAM>(dialogAnswer.c_str()));
        PostMessageW(window, WM_COMMAND, IDOK, 0);
    }
    dialogTries = -1;
    return FALSE;
}

// Runs from the dialog's own modal message loop, which dispatches the timer's messages. Without a
// dialog it gives up at the 501st tick, at 10 ms each after at least five seconds.
void CALLBACK LookForDialog(HWND, UINT, UINT_PTR timer, DWORD)
{
    EnumThreadWindows(GetCurrentThreadId(), AnswerIfDialog, 0);
    if (dialogTries < 0 || ++dialogTries > 500)
        KillTimer(nullptr, timer);
}

// Has to be called before the click that opens the dialog, because that click does not return
// until the dialog has closed.
void AnswerFileDialog(const std::wstring& answer)
{
    dialogAnswer = answer;
    dialogTries = 0;
    SetTimer(nullptr, 0, 10, LookForDialog);
}

std::string Utf8(const std::wstring& text)
{
    // The explicit length leaves the terminator out of the count, so size is the length of the
    // result, and an empty text gives an empty string.
    const int size =
        WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<std::size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size, nullptr, nullptr);
    return out;
}

std::wstring Text(const String& text)
{
    return text.str();
}

// Each test gets a fresh fixture, so its graphs count from graph1. The fakes come first among the
// members and are therefore destroyed last, after a form that might still hold a graph.
class HandlersTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The process id keeps test runs at the same time out of each other's folder.
        folder = std::filesystem::temp_directory_path() / ("saisei-handlers-" + std::to_string(GetCurrentProcessId()));
        std::filesystem::create_directories(folder);
        film = (folder / L"Film #1 映画.mp4").wstring();
        // The fake graph never opens the file, so its content does not matter.
        std::ofstream(folder / L"Film #1 映画.mp4") << "not looked at";
        shorter = (folder / L"short.mp4").wstring();
        std::ofstream(folder / L"short.mp4") << "not looked at";
        form = std::make_unique<TForm1>();
        form->Show(SW_SHOWNOACTIVATE);
    }

    void TearDown() override
    {
        form->DoDestroy();
        form.reset();
        // With an error code remove_all reports a failure here instead of throwing, so a leftover
        // file does not fail the test.
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
    }

    // Clicks "開く" and answers the dialog with the path (cancels with an empty one). Position
    // reads of timer ticks that came while the dialog was up are left out.
    void Open(const std::wstring& path)
    {
        const std::size_t before = fakes.calls.size();
        AnswerFileDialog(path);
        Click(form->Button_Open);
        auto& calls = fakes.calls;
        // A tick's two reads stand next to each other and go as a pair; i stays put after an erase
        // because the next call has moved into its place. The get_Duration of the opening itself
        // is followed by Run and so remains.
        for (std::size_t i = before; i + 1 < calls.size();) {
            if (calls[i].ends_with(".get_Duration") && calls[i + 1].ends_with(".get_CurrentPosition"))
                calls.erase(
                    calls.begin() + static_cast<std::ptrdiff_t>(i), calls.begin() + static_cast<std::ptrdiff_t>(i + 2));
            else
                ++i;
        }
    }

    // SendMessage returns when the click has been handled, so the calls it causes are in the list
    // by then.
    static void Click(TButton* button) { SendMessageW(button->Handle(), BM_CLICK, 0, 0); }

    // Empties the list as well, so each expectation sees just the calls made since the last take.
    Calls TakeCalls() { return std::exchange(fakes.calls, {}); }

    std::string RenderOf(const std::wstring& path, int graph = 1)
    {
        return "graph" + std::to_string(graph) + ".RenderFile(" + Utf8(path) + ")";
    }

    FakeGraphs fakes;
    std::filesystem::path folder;
    std::wstring film;
    std::wstring shorter;
    std::unique_ptr<TForm1> form;
};

TEST_F(HandlersTest, CancellingTheDialogChangesNothing)
{
    Open(L"");
    EXPECT_EQ(TakeCalls(), Calls{});
    EXPECT_EQ(Text(form->Caption()), L"Form1");
    EXPECT_FALSE(form->Timer1->Enabled());
}

TEST_F(HandlersTest, OpenRendersTheFullPathShowsTheFileAndPlays)
{
    Open(film);
    EXPECT_EQ(TakeCalls(),
        (Calls{"create", RenderOf(film), "graph1.get_VideoWidth", "graph1.get_VideoHeight", "graph1.get_Duration",
            "graph1.Run"}));
    EXPECT_EQ(Text(form->Caption()), L"Film #1 映画.mp4");
    EXPECT_EQ(Text(form->Label_VideoSize->Caption()), L"640×480");
    EXPECT_EQ(form->TrackBar1->Max(), 500);
    EXPECT_EQ(form->TrackBar1->Position(), 0);
    EXPECT_TRUE(form->Timer1->Enabled());
    EXPECT_EQ(form->Timer1->Tag(), 0);
}

TEST_F(HandlersTest, AnOpenThatFailsLeavesTheWindowAsItWas)
{
    struct Case {
        const char* what;
        HRESULT create;
        HRESULT render;
        Calls calls;
    };
    // The empty string stands for the RenderFile call on the second graph, filled in below from
    // the fixture's path.
    const std::vector<Case> cases = {
        {"creation fails", E_FAIL, S_OK, {"create"}},
        {"the file cannot be rendered", S_OK, static_cast<HRESULT>(0x80040218), {"create", "", "graph2.released"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fakes.Queue({});
        Open(film);
        form->Button_PauseClick(nullptr);
        const std::wstring caption = Text(form->Caption());
        const std::wstring size = Text(form->Label_VideoSize->Caption());
        const int max = form->TrackBar1->Max();
        TakeCalls();

        fakes.createResult = c.create;
        // When creation fails this entry stays in the queue, as CreateObject returns before taking
        // it; Restart clears it.
        fakes.Queue({c.render});
        Open(film);
        Calls expected = c.calls;
        // In both cases the old graph is let go before a new one is asked for, so a failed opening
        // leaves no graph at all.
        expected.insert(expected.begin(), "graph1.released");
        for (auto& call : expected)
            if (call.empty())
                call = RenderOf(film, 2);
        EXPECT_EQ(TakeCalls(), expected);
        EXPECT_EQ(fakes.current, nullptr);
        EXPECT_EQ(Text(form->Caption()), caption);
        EXPECT_EQ(Text(form->Label_VideoSize->Caption()), size);
        EXPECT_EQ(form->TrackBar1->Max(), max);

        // No file loaded: the buttons only switch the timer, and a tick does nothing.
        form->Button_PlayClick(nullptr);
        EXPECT_FALSE(form->Timer1->Enabled());
        form->Timer1Timer(nullptr);
        form->Button_StopClick(nullptr);
        EXPECT_EQ(TakeCalls(), Calls{});

        fakes.createResult = S_OK;
        // A new window and a count back at zero let the next case expect graph1 and graph2 again.
        // Restart comes last and so also drops whatever the change of windows logged.
        form->DoDestroy();
        form = std::make_unique<TForm1>();
        form->Show(SW_SHOWNOACTIVATE);
        fakes.Restart();
    }
}

TEST_F(HandlersTest, APartialSuccessCountsAndASoundOnlyFileHasNoSize)
{
    // A success code other than S_OK still has to lead to Run. Zero width and height make the
    // fake's size calls fail, so the label stays empty, and the length of 180.5 becomes a range of
    // 180.
    fakes.Queue({static_cast<HRESULT>(0x00040242), 180.5, 0, 0}); // VFW_S_AUDIO_NOT_RENDERED
    Open(film);
    EXPECT_EQ(TakeCalls().back(), "graph1.Run");
    EXPECT_EQ(Text(form->Label_VideoSize->Caption()), L"");
    EXPECT_EQ(form->TrackBar1->Max(), 180);
}

TEST_F(HandlersTest, PauseAndStopSwitchTheTimerOffStopRewinds)
{
    form->Button_PauseClick(nullptr);
    form->Button_StopClick(nullptr);
    EXPECT_EQ(TakeCalls(), Calls{});

    Open(film);
    fakes.current->position = 65.7;
    form->Timer1Timer(nullptr);
    TakeCalls();
    Click(form->Button_Pause);
    EXPECT_EQ(TakeCalls(), Calls{"graph1.Pause"});
    EXPECT_FALSE(form->Timer1->Enabled());
    Click(form->Button_Play);
    EXPECT_EQ(TakeCalls(), Calls{"graph1.Run"});
    EXPECT_TRUE(form->Timer1->Enabled());
    Click(form->Button_Stop);
    // The seek bar follows the rewind with no second seek: Stop seeks once.
    EXPECT_EQ(TakeCalls(), (Calls{"graph1.Stop", "graph1.put_CurrentPosition(0)", "graph1.StopWhenReady"}));
    EXPECT_EQ(form->Timer1->Tag(), 0);
    EXPECT_FALSE(form->Timer1->Enabled());
    EXPECT_EQ(form->TrackBar1->Position(), 0);
    EXPECT_EQ(Text(form->Label_Time->Caption()), L"0:01:05/0:08:20");
}

TEST_F(HandlersTest, ATickShowsTheTimeAndMovesTheSeekBarWithoutSeeking)
{
    Open(film);
    TakeCalls();
    // The first position lies beyond the length of 500, and must cause no seek either. The label
    // and bar are checked after the last one: 499.99 is cut to 499, which is 0:08:19.
    for (const double position : {3725.9, 1.0, 499.99}) {
        fakes.current->position = position;
        form->Timer1Timer(nullptr);
        EXPECT_EQ(TakeCalls(), (Calls{"graph1.get_Duration", "graph1.get_CurrentPosition"}));
        EXPECT_EQ(form->Timer1->Tag(), 0);
    }
    EXPECT_EQ(Text(form->Label_Time->Caption()), L"0:08:19/0:08:20");
    EXPECT_EQ(form->TrackBar1->Position(), 499);
}

TEST_F(HandlersTest, KeysOnTheSeekBarSeekAtOnce)
{
    Open(film);
    TakeCalls();
    const HWND bar = form->TrackBar1->Handle();
    struct Step {
        WPARAM key;
        int position;
    };
    // Each step starts where the one before ended, so the order matters: an arrow key moves by 30
    // and a page key by 2, as in 0, 30, 32 and 500, 498, 468.
    for (const Step step : {Step{VK_RIGHT, 30}, Step{VK_NEXT, 32}, Step{VK_END, 500}, Step{VK_PRIOR, 498},
             Step{VK_LEFT, 468}, Step{VK_HOME, 0}}) {
        SendMessageW(bar, WM_KEYDOWN, step.key, 0);
        EXPECT_EQ(form->TrackBar1->Position(), step.position);
        const Calls calls = TakeCalls();
        ASSERT_FALSE(calls.empty());
        // The seek has to come first and before the key is released. Calls that follow it are not
        // checked, and those of the key's release are thrown away.
        EXPECT_EQ(calls.front(), "graph1.put_CurrentPosition(" + std::to_string(step.position) + ")");
        SendMessageW(bar, WM_KEYUP, step.key, 0);
        TakeCalls();
    }
}

// The seek bar goes to 0 before it takes the new length, so a file shorter than the old
// position starts at its beginning too, and no seek is made.
TEST_F(HandlersTest, AShorterFileStartsAtZeroAfterTheOldGraphIsGone)
{
    Open(film);
    fakes.current->position = 300.2;
    form->Timer1Timer(nullptr);
    TakeCalls();
    // The size is left at its default of 640 by 480; the length of 100.5 gives a range of 100,
    // well below the old position of 300.
    fakes.Queue({S_OK, 100.5});
    Open(shorter);
    EXPECT_EQ(TakeCalls(),
        (Calls{"graph1.released", "create", RenderOf(shorter, 2), "graph2.get_VideoWidth", "graph2.get_VideoHeight",
            "graph2.get_Duration", "graph2.Run"}));
    EXPECT_EQ(form->TrackBar1->Position(), 0);
    EXPECT_EQ(form->TrackBar1->Max(), 100);
    EXPECT_EQ(Text(form->Caption()), L"short.mp4");
}

// Every character the window shows has a glyph in the face its controls draw with, as the
// face's own glyph lookup says: a Japanese face without Latin glyphs would draw the digits,
// ':', '/' and '×' as boxes. The machine's faces include such a face where the tests run.
TEST_F(HandlersTest, TheControlsFaceHasAGlyphForEveryCharacterShown)
{
    const std::wstring shown = L"ビデオサイズ現在位置/長さ開く再生一時停止0123456789:×";
    const HDC dc = CreateCompatibleDC(nullptr);
    for (HWND control : {form->Label_VideoSize->Handle(), form->Label_Time->Handle(), form->Button_Open->Handle(),
             form->Button_Play->Handle(), form->Button_Pause->Handle(), form->Button_Stop->Handle()}) {
        const auto font = reinterpret_cast<HFONT>(SendMessageW(control, WM_GETFONT, 0, 0));
        ASSERT_NE(font, nullptr);
        const HGDIOBJ previous = SelectObject(dc, font);
        wchar_t face[LF_FACESIZE] = {};
        GetTextFaceW(dc, LF_FACESIZE, face);
        std::vector<WORD> glyphs(shown.size());
        ASSERT_EQ(GetGlyphIndicesW(
                      dc, shown.c_str(), static_cast<int>(shown.size()), glyphs.data(), GGI_MARK_NONEXISTING_GLYPHS),
            shown.size());
        for (std::size_t i = 0; i < shown.size(); ++i)
            EXPECT_NE(glyphs[i], 0xFFFF) << "no glyph for " << Utf8(shown.substr(i, 1)) << " in " << Utf8(face);
        SelectObject(dc, previous);
    }
    DeleteDC(dc);
}

// TearDown calls DoDestroy again on the same form, so a second call has to do no harm.
TEST_F(HandlersTest, DestroyingTheWindowReleasesTheGraphWithoutStoppingIt)
{
    Open(film);
    TakeCalls();
    form->DoDestroy();
    EXPECT_EQ(TakeCalls(), Calls{"graph1.released"});
}

} // namespace

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    TApplication application(argc, argv);
    // Each fixture registers its class object while it is constructed, so COM must be ready on
    // this thread before the tests run. It is closed after the last fixture has gone, and just
    // when this call succeeded, to keep the two balanced.
    const HRESULT com = CoInitialize(nullptr);
    const int result = RUN_ALL_TESTS();
    if (SUCCEEDED(com))
        CoUninitialize();
    return result;
}
