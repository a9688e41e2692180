// Answers the next modal file dialog as a person would: types the path into the name field
// and opens it, or cancels when no path is given.
#pragma once

#include <QApplication>
#include <QFileDialog>
#include <QLineEdit>
#include <QTimer>

// Calls answer(widget) for the next modal widget of type W, polling until one shows up.
template <class W, class F>
void WhenModal(F answer)
{
    auto* timer = new QTimer(QCoreApplication::instance());
    timer->setInterval(10);
    QObject::connect(timer, &QTimer::timeout, timer, [timer, answer, tries = 0]() mutable {
        auto* widget = qobject_cast<W*>(QApplication::activeModalWidget());
        if (!widget && ++tries < 1000)
            return;
        timer->stop();
        timer->deleteLater();
        if (widget)
            answer(widget);
    });
    timer->start();
}

inline void AnswerFileDialog(const QString& path)
{
    WhenModal<QFileDialog>([path](QFileDialog* dialog) {
        if (path.isEmpty()) {
            dialog->reject();
            return;
        }
        // Typed into the name field (selectFile leaves a focused field alone).
        auto* name = dialog->findChild<QLineEdit*>("fileNameEdit");
        if (!name) {
            dialog->reject();
            return;
        }
        name->setText(path);
        static_cast<QDialog*>(dialog)->accept(); // the file dialog's own check of the name runs
    });
}
