// The start-up baseline: a plain Qt window with the player's widgets in the same places (four
// buttons, two labels, a seek bar: bench/form_geometry.h, from main.ui), the same font and
// texts, and nothing behind them.
#include "bench/form_geometry.h"

#include <QApplication>
#include <QFont>
#include <QLabel>
#include <QPushButton>
#include <QSlider>
#include <QWidget>

namespace {

void Place(QWidget& widget, bench::form::Rect r)
{
    widget.setGeometry(r.x, r.y, r.width, r.height);
}

} // namespace

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    QFont::insertSubstitution(QStringLiteral("ＭＳ Ｐゴシック"), QStringLiteral("IPAPGothic"));

    QWidget window;
    window.setWindowTitle(QStringLiteral("Form1"));
    Place(window, bench::form::Window);
    QFont font(QStringLiteral("ＭＳ Ｐゴシック"));
    font.setPointSize(9);
    window.setFont(font);

    QLabel size(QStringLiteral("ビデオサイズ"), &window);
    Place(size, bench::form::VideoSizeLabel);
    size.setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    QLabel time(QStringLiteral("現在位置/長さ"), &window);
    Place(time, bench::form::TimeLabel);
    time.setAlignment(Qt::AlignRight | Qt::AlignVCenter);

    QPushButton open(QStringLiteral("開く"), &window);
    Place(open, bench::form::OpenButton);
    QPushButton play(QStringLiteral("再生"), &window);
    Place(play, bench::form::PlayButton);
    QPushButton pause(QStringLiteral("一時停止"), &window);
    Place(pause, bench::form::PauseButton);
    QPushButton stop(QStringLiteral("停止"), &window);
    Place(stop, bench::form::StopButton);

    QSlider seekBar(Qt::Horizontal, &window);
    Place(seekBar, bench::form::SeekBar);
    seekBar.setRange(0, 10);
    seekBar.setTickPosition(QSlider::TicksBelow);
    seekBar.setTickInterval(30);
    seekBar.setSingleStep(30);
    seekBar.setPageStep(2);
    seekBar.setFocusPolicy(Qt::StrongFocus);

    window.show();
    return QApplication::exec();
}
