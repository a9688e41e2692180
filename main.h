// The main window: the control panel of the player and the handlers that drive playback.
#pragma once

#include <memory>

#include "platform/com/com.h"
#include "platform/dshow/dshow.h"
#include "platform/vcl/vcl.h"

namespace Ui {
class TForm1;
}

// The text of a time in seconds: hours, minutes and seconds, as "1:02:05".
String SecondsToText(double t);

// Whole seconds of a time, truncated toward zero; saturated where an int cannot hold them,
// and 0 for NaN.
int WholeSeconds(double t);

class TForm1 : public TForm {
    Q_OBJECT
public:
    explicit TForm1(TWinControl* parent = nullptr);
    ~TForm1() override;

    TOpenDialog* OpenDialog1;
    TButton* Button_Open;
    TButton* Button_Play;
    TButton* Button_Pause;
    TButton* Button_Stop;
    TTrackBar* TrackBar1;
    TLabel* Label_Time;
    TLabel* Label_VideoSize;
    TTimer* Timer1;

public slots:
    void Button_OpenClick(TObject* Sender);
    void Button_PlayClick(TObject* Sender);
    void Button_PauseClick(TObject* Sender);
    void Button_StopClick(TObject* Sender);
    void FormDestroy(TObject* Sender);
    void Timer1Timer(TObject* Sender);
    void TrackBar1Change(TObject* Sender);

private:
    bool IsTrackBarDragging();

    std::unique_ptr<Ui::TForm1> ui;
    ComPtr<IGraphBuilder> Graph;
    ComPtr<IMediaPosition> MediaPosition;
};

extern TForm1* Form1;
