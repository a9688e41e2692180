#include "main.h"

#include <cmath>
#include <limits>

// The generated form names its window after the global Form1.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wshadow"
#include "ui_main.h"
#pragma GCC diagnostic pop

TForm1* Form1 = nullptr;

namespace {

// Timer1's Tag says that the program itself is updating the display, so that the seek bar's
// change event it causes is not taken for the user's.
class DisplayUpdate {
public:
    // The destructor sets 0 rather than the earlier value, so these scopes must not nest: an inner
    // one would end the outer one's protection early.
    explicit DisplayUpdate(TTimer& timer) : timer_(timer) { timer_.setTag(1); }
    ~DisplayUpdate() { timer_.setTag(0); }
    DisplayUpdate(const DisplayUpdate&) = delete;
    DisplayUpdate& operator=(const DisplayUpdate&) = delete;

private:
    TTimer& timer_;
};

bool LeftButtonDown()
{
    // The top bit says the button is down now; the mask drops the low bit, which can report an
    // earlier press.
    return (GetAsyncKeyState(VK_LBUTTON) & 0xFF00) != 0;
}

} // namespace

int WholeSeconds(double t)
{
    // NaN compares false with both bounds and would reach the cast, which is undefined for it.
    if (std::isnan(t))
        return 0;
    constexpr double Lowest = std::numeric_limits<int>::min();
    constexpr double Highest = std::numeric_limits<int>::max();
    if (t <= Lowest)
        return std::numeric_limits<int>::min();
    if (t >= Highest)
        return std::numeric_limits<int>::max();
    return static_cast<int>(t);
}

String SecondsToText(double t)
{
    const int s = WholeSeconds(t);
    const int hours = (s / 60) / 60;
    // For 3725 seconds this is 62 % 60 = 2, with 1 hour and 5 seconds: "1:02:05".
    const int minutes = (s / 60) % 60;
    const int seconds = s % 60;
    return String::asprintf("%d:%.2d:%.2d", hours, minutes, seconds);
}

TForm1::TForm1(TWinControl* parent) : TForm(parent), ui(std::make_unique<Ui::TForm1>())
{
    ui->setupUi(this);
    OpenDialog1 = ui->OpenDialog1;
    Button_Open = ui->Button_Open;
    Button_Play = ui->Button_Play;
    Button_Pause = ui->Button_Pause;
    Button_Stop = ui->Button_Stop;
    TrackBar1 = ui->TrackBar1;
    Label_Time = ui->Label_Time;
    Label_VideoSize = ui->Label_VideoSize;
    Timer1 = ui->Timer1;
}

// Defined here because destroying ui needs the complete Ui::TForm1, which main.h only declares.
TForm1::~TForm1() = default;

void TForm1::Button_OpenClick(TObject*)
{
    if (!OpenDialog1->Execute())
        return;

    // Both references must go for the old graph to be released. A cancelled dialog has returned by
    // now, so it leaves the current file alone.
    MediaPosition = nullptr;
    Graph = nullptr;

    // Anything but S_OK counts as no graph, so that nothing is left half-loaded.
    if (CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder, Graph.PutVoid()) !=
        S_OK) {
        Graph = nullptr;
        return;
    }

    const String fileName = OpenDialog1->FileName();
    // FAILED, not a test for S_OK: a file with only some streams decodable gives a positive code
    // and is still played.
    if (FAILED(Graph->RenderFile(reinterpret_cast<LPCWSTR>(fileName.utf16()), nullptr))) {
        Graph = nullptr;
        return;
    }

    setCaption(ExtractFileName(fileName));

    // These stay 0 when the file has no video, which leaves the size label empty.
    LONG width = 0;
    LONG height = 0;
    ComPtr<IBasicVideo> BasicVideo;
    if (SUCCEEDED(Graph->QueryInterface(IID_IBasicVideo, BasicVideo.PutVoid()))) {
        BasicVideo->get_VideoWidth(&width);
        BasicVideo->get_VideoHeight(&height);
        BasicVideo = nullptr;
    }
    if (width <= 0 || height <= 0)
        Label_VideoSize->setCaption(String());
    else
        Label_VideoSize->setCaption(String::asprintf("%d×%d", width, height));

    // Before the seek bar is touched: its change event seeks through MediaPosition.
    if (FAILED(Graph->QueryInterface(IID_IMediaPosition, MediaPosition.PutVoid()))) {
        Graph = nullptr;
        return;
    }

    REFTIME length = 0;
    MediaPosition->get_Duration(&length);
    {
        // A new file starts at its beginning: the seek bar shows 0 at once, and that is no seek.
        DisplayUpdate update(*Timer1);
        TrackBar1->setPosition(0);
    }
    TrackBar1->setMax(WholeSeconds(length));

    Button_PlayClick(nullptr);
}

void TForm1::Button_PlayClick(TObject*)
{
    if (!Graph)
        return;
    ComPtr<IMediaControl> MediaControl;
    if (SUCCEEDED(Graph->QueryInterface(IID_IMediaControl, MediaControl.PutVoid())))
        MediaControl->Run();
    Timer1->setEnabled(true);
}

void TForm1::Button_PauseClick(TObject*)
{
    Timer1->setEnabled(false);
    if (!Graph)
        return;
    ComPtr<IMediaControl> MediaControl;
    if (SUCCEEDED(Graph->QueryInterface(IID_IMediaControl, MediaControl.PutVoid())))
        MediaControl->Pause();
}

void TForm1::Button_StopClick(TObject*)
{
    Timer1->setEnabled(false);
    if (!Graph)
        return;
    ComPtr<IMediaControl> MediaControl;
    if (SUCCEEDED(Graph->QueryInterface(IID_IMediaControl, MediaControl.PutVoid()))) {
        MediaControl->Stop();
        MediaPosition->put_CurrentPosition(0.0);
        MediaControl->StopWhenReady();
        MediaControl = nullptr;
    }
    // The graph is at 0 already: the seek bar follows it, and that is no seek. A second seek
    // right after StopWhenReady hangs Wine's graph of a film with sound on the next Run.
    DisplayUpdate update(*Timer1);
    TrackBar1->setPosition(0);
}

void TForm1::FormDestroy(TObject*)
{
    Graph = nullptr;
    MediaPosition = nullptr;
}

void TForm1::Timer1Timer(TObject*)
{
    if (!Graph)
        return;
    // Held to the end of the handler, so that moving the bar below is not taken for a seek.
    DisplayUpdate update(*Timer1);

    REFTIME length = 0;
    REFTIME position = 0;
    MediaPosition->get_Duration(&length);
    MediaPosition->get_CurrentPosition(&position);
    Label_Time->setCaption(SecondsToText(position) + u'/' + SecondsToText(length));

    // During a drag the label goes on updating, but the bar is left to the user.
    if (!IsTrackBarDragging())
        TrackBar1->setPosition(WholeSeconds(position));
}

bool TForm1::IsTrackBarDragging()
{
    if (!LeftButtonDown())
        return false;
    // The button may be held over something else; only mouse capture by the bar makes it a drag.
    return GetCapture() == TrackBar1->Handle();
}

void TForm1::TrackBar1Change(TObject*)
{
    // Changes that arrive while the button is held do not seek.
    if (Timer1->Tag() == 0 && Graph && !LeftButtonDown())
        MediaPosition->put_CurrentPosition(TrackBar1->Position());
}
