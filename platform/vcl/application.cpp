#include "vcl.h"

#include <QApplication>
#include <QFont>
#include <QLibraryInfo>
#include <QLocale>
#include <QMessageBox>
#include <QSettings>
#include <QTranslator>

#include <exception>

TApplication* Application = nullptr;

namespace {

// The name the toolkit gets when the process was started with no argv[0] at all.
char defaultProgramName[] = "saisei";

} // namespace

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
    : argv_{argc > 0 && argv[0] ? argv[0] : defaultProgramName, nullptr},
      app_(std::make_unique<QApplication>(argc_, argv_))
{
    // The program keeps no settings, but Qt's file dialog saves its history and last folder
    // in the user's settings every time it closes (and reads them when it opens). The user
    // settings of this process therefore live where no file can ever be made: under
    // /dev/null, which is no folder, so nothing is read and every save fails.
    for (const auto format : {QSettings::NativeFormat, QSettings::IniFormat})
        QSettings::setPath(format, QSettings::UserScope, QStringLiteral("/dev/null"));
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
