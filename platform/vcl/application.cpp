#include "vcl.h"

#include "platform/icon.h"

#include <QApplication>
#include <QFont>
#include <QLibraryInfo>
#include <QLocale>
#include <QMessageBox>
#include <QSettings>
#include <QTranslator>

#include <exception>

namespace {

// The engine embeds its video in a window of the toolkit through the window system's own
// handle. That works on X, and through Xwayland under a Wayland desktop (where Qt would
// otherwise take Wayland itself), as other players that embed video do; native Wayland is
// for sessions without X, or when the user asks for it with QT_QPA_PLATFORM.
std::unique_ptr<QApplication> MakeApplication(int& argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        if (!qEnvironmentVariableIsEmpty("DISPLAY"))
            qputenv("QT_QPA_PLATFORM", "xcb");
        else if (!qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY"))
            qputenv("QT_QPA_PLATFORM", "wayland");
    }
    return std::make_unique<QApplication>(argc, argv);
}

// The name the toolkit gets when the process was started with no argv[0] at all.
char defaultProgramName[] = "saisei";

} // namespace

TApplication* Application = nullptr;

String ExtractFileName(const String& path)
{
    return path.mid(path.lastIndexOf(u'/') + 1);
}

String ErrorBoxText(const String& message)
{
    if (message.isEmpty())
        return message;
    const auto last = message.toUcs4().back();
    return last > U'.' ? message + u'.' : message;
}

TApplication::TApplication(int& argc, char** argv)
    : argv_{argc > 0 && argv[0] ? argv[0] : defaultProgramName, nullptr}, app_(MakeApplication(argc_, argv_))
{
    // The program keeps no settings, but Qt's file dialog saves its history and last folder
    // in the user's settings every time it closes (and reads them when it opens). The user
    // settings of this process therefore live where no file can ever be made: under
    // /dev/null, which is no folder, so nothing is read and every save fails.
    for (const auto format : {QSettings::NativeFormat, QSettings::IniFormat})
        QSettings::setPath(format, QSettings::UserScope, QStringLiteral("/dev/null"));
    // The desktop entry's id: Wayland's app id, and how desktops match windows to the entry.
    QGuiApplication::setDesktopFileName(QStringLiteral("io.github.saisei.Saisei"));
    QApplication::setWindowIcon(ProgramIcon());
    // The main form's close ends the run, whatever other windows (the engine's video
    // window, a dialog) are open.
    QApplication::setQuitOnLastWindowClosed(false);
    // Forms name the Windows Japanese face; IPA P Gothic has the same metrics.
    QFont::insertSubstitution(QStringLiteral("ＭＳ Ｐゴシック"), QStringLiteral("IPAPGothic"));
    Application = this;
}

TApplication::~TApplication()
{
    DestroyForms();
    Application = nullptr;
}

void TApplication::Initialize()
{
    // The system's dialogs speak the desktop's language.
    auto translator = new QTranslator(app_.get());
    if (translator->load(QLocale(), "qtbase", "_", QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        QCoreApplication::installTranslator(translator);
}

void TApplication::Adopt(std::unique_ptr<TForm> form)
{
    if (!mainForm_)
        mainForm_ = form.get();
    forms_.push_back(std::move(form));
}

void TApplication::Run()
{
    if (mainForm_) {
        mainForm_->show();
        QApplication::exec();
    }
    DestroyForms();
}

void TApplication::Terminate()
{
    terminated_ = true;
    QCoreApplication::quit();
}

void TApplication::DestroyForms()
{
    while (!forms_.empty()) {
        forms_.back()->DoDestroy();
        if (forms_.back().get() == mainForm_)
            mainForm_ = nullptr;
        forms_.pop_back();
    }
}

String TApplication::Title() const
{
    return QCoreApplication::applicationName();
}

void TApplication::Dispatch(const std::function<void()>& handler)
{
    try {
        handler();
    } catch (const std::exception& error) {
        ShowException(String::fromUtf8(error.what()));
    } catch (...) {
        ShowException(String());
    }
}

void TApplication::ShowException(const String& message)
{
    QMessageBox box(QMessageBox::Critical, Title(), ErrorBoxText(message), QMessageBox::Ok, mainForm_);
    box.exec();
}
