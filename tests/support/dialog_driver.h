// Answers the next modal file dialog as a person would: types the path into the name field
// and opens it, or cancels when no path is given.
#pragma once

#include <QAbstractItemView>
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
        // Typed into the name field (selectFile leaves a focused field alone). The dialog comes
        // up with the last choice selected in its lists, and a selection wins over the typed
        // name unless the field has the keyboard focus (which, with no window manager, it may
        // not have): the selection is cleared first, as clicking into the field would.
        auto* name = dialog->findChild<QLineEdit*>("fileNameEdit");
        if (!name) {
            dialog->reject();
            return;
        }
        for (auto* list : dialog->findChildren<QAbstractItemView*>())
            list->clearSelection();
        name->setText(path);
        static_cast<QDialog*>(dialog)->accept(); // the file dialog's own check of the name runs
    });
}
