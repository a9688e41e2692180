// Answers the next modal file dialog as a person would: picks the file and opens it, or
// cancels when no path is given.
#pragma once

#include <QApplication>
#include <QFileDialog>
#include <QLineEdit>
#include <QTimer>

#include <memory>

inline void AnswerFileDialog(const QString& path)
{
    auto timer = std::make_shared<QTimer>();
    auto tries = std::make_shared<int>(0);
    timer->setInterval(10);
    QObject::connect(timer.get(), &QTimer::timeout, [timer, tries, path] {
        auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        if (!dialog) {
            if (++*tries > 500)
                timer->stop();
            return;
        }
        timer->stop();
        if (path.isEmpty()) {
            dialog->reject();
        } else {
            // Typed into the name field, as a person would (selectFile leaves a focused field alone).
            auto* name = dialog->findChild<QLineEdit*>("fileNameEdit");
            if (!name) {
                dialog->reject();
                return;
            }
            name->setText(path);
            static_cast<QDialog*>(dialog)->accept(); // the file dialog's own check of the name runs
        }
    });
    timer->start();
}
