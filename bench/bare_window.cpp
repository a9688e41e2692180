// The start-up baseline: a plain Qt window with the player's widgets in the same places (four
// buttons, two labels, a seek bar), the same font and texts, and nothing behind them.
#include <QApplication>
#include <QFont>
#include <QLabel>
#include <QPushButton>
#include <QSlider>
#include <QWidget>

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    QFont::insertSubstitution(QStringLiteral("ＭＳ Ｐゴシック"), QStringLiteral("IPAPGothic"));

    QWidget window;
    window.setWindowTitle(QStringLiteral("Form1"));
    window.setGeometry(69, 217, 328, 80);
    QFont font(QStringLiteral("ＭＳ Ｐゴシック"));
    font.setPointSize(9);
    window.setFont(font);

    QLabel size(QStringLiteral("ビデオサイズ"), &window);
    size.setGeometry(8, 32, 67, 12);
    size.setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    QLabel time(QStringLiteral("現在位置/長さ"), &window);
    time.setGeometry(246, 32, 75, 12);
    time.setAlignment(Qt::AlignRight | Qt::AlignVCenter);

    QPushButton open(QStringLiteral("開く"), &window);
    open.setGeometry(8, 48, 75, 25);
    QPushButton play(QStringLiteral("再生"), &window);
    play.setGeometry(88, 48, 75, 25);
    QPushButton pause(QStringLiteral("一時停止"), &window);
    pause.setGeometry(168, 48, 75, 25);
    QPushButton stop(QStringLiteral("停止"), &window);
    stop.setGeometry(248, 48, 75, 25);

    QSlider seekBar(Qt::Horizontal, &window);
    seekBar.setGeometry(0, 0, 328, 28);
    seekBar.setRange(0, 10);
    seekBar.setTickPosition(QSlider::TicksBelow);
    seekBar.setTickInterval(30);
    seekBar.setSingleStep(30);
    seekBar.setPageStep(2);
    seekBar.setFocusPolicy(Qt::StrongFocus);

    window.show();
    return QApplication::exec();
}
