/*
 * Keeps a slider's range, position and step sizes in fields and passes them on to the system's
 * trackbar control. A change by the program updates the field, then the control, then fires
 * OnChange directly. A change by the user arrives from the form through Notify, which reads the
 * position back from the control and fires OnChange through the dispatcher.
 */
#include "platform/vcl/vcl.h"

#include <commctrl.h>

#include <algorithm>

TTrackBar::TTrackBar(TComponent* owner) : TWinControl(owner)
{
    CreateHandle(TRACKBAR_CLASSW, WS_TABSTOP | TBS_HORZ | TBS_BOTTOM | TBS_AUTOTICKS | TBS_FIXEDLENGTH);
    Send(TBM_SETRANGEMIN, FALSE, min_);
    Send(TBM_SETRANGEMAX, TRUE, max_);
    Send(TBM_SETPOS, TRUE, position_);
    Send(TBM_SETLINESIZE, 0, lineSize_);
    Send(TBM_SETPAGESIZE, 0, pageSize_);
    Send(TBM_SETTICFREQ, static_cast<WPARAM>(frequency_), 0);
    setThumbLength(thumbLength_);
}

// Without a window it does nothing and gives 0, so the setters still update their fields.
LRESULT TTrackBar::Send(UINT message, WPARAM wParam, LPARAM lParam) const
{
    return Handle() ? SendMessageW(Handle(), message, wParam, lParam) : 0;
}

void TTrackBar::setMin(int value)
{
    // Keeps min_ at or below max_. In a range of 0 to 10 with the position at 3, a minimum of 5
    // moves the position to 5 and fires OnChange; a minimum of 11 is ignored.
    if (value > max_)
        return;
    min_ = value;
    Send(TBM_SETRANGEMIN, TRUE, value);
    if (position_ < value) {
        position_ = value;
        Send(TBM_SETPOS, TRUE, value);
        if (OnChange)
            OnChange(this);
    }
}

void TTrackBar::setMax(int value)
{
    if (value < min_)
        return;
    max_ = value;
    Send(TBM_SETRANGEMAX, TRUE, value);
    if (position_ > value) {
        position_ = value;
        Send(TBM_SETPOS, TRUE, value);
        if (OnChange)
            OnChange(this);
    }
}

void TTrackBar::setPosition(int value)
{
    // std::clamp needs min_ <= max_, which setMin and setMax maintain.
    value = std::clamp(value, min_, max_);
    if (value == position_)
        return;
    position_ = value;
    // TBM_SETPOS tells nobody: the change event is the library's own.
    Send(TBM_SETPOS, TRUE, value);
    if (OnChange)
        OnChange(this);
}

void TTrackBar::setLineSize(int value)
{
    lineSize_ = value;
    Send(TBM_SETLINESIZE, 0, value);
}

void TTrackBar::setPageSize(int value)
{
    pageSize_ = value;
    Send(TBM_SETPAGESIZE, 0, value);
}

void TTrackBar::setFrequency(int value)
{
    frequency_ = value;
    Send(TBM_SETTICFREQ, static_cast<WPARAM>(value), 0);
}

void TTrackBar::setThumbLength(int value)
{
    // Stored at 96 dots per inch and scaled only when sent: 20 becomes 30 at 144.
    thumbLength_ = value;
    const TForm* form = ParentForm();
    Send(TBM_SETTHUMBLENGTH, static_cast<WPARAM>(form ? form->Scale(value) : value), 0);
}

void TTrackBar::Rescale(int numerator, int denominator)
{
    TWinControl::Rescale(numerator, denominator);
    // Sends the same length again, now scaled by the form's new dots per inch.
    setThumbLength(thumbLength_);
}

void TTrackBar::Notify(UINT message, WPARAM, LPARAM)
{
    // Every scroll notification (a drag, a press in the channel, a key, and the one that ends
    // them) reads the position from the control and is a change.
    if (message != WM_HSCROLL)
        return;
    // Stored before the event, so that a handler reading Position gets the new value.
    position_ = static_cast<int>(Send(TBM_GETPOS, 0, 0));
    Application->Dispatch([this] {
        if (OnChange)
            OnChange(this);
    });
}
