#include "vcl.h"

#include <QFileDialog>
#include <QFileInfo>

TOpenDialog::TOpenDialog(QWidget* parent) : TComponent(parent)
{
}

bool TOpenDialog::Execute()
{
    // No filter, no title of its own, the folder of the last choice; a name that does not
    // exist may be typed, as the caller finds out whether it opens.
    QFileDialog dialog(window());
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.setWindowModality(Qt::ApplicationModal);
    if (!fileName_.isEmpty()) {
        const QFileInfo last(fileName_);
        dialog.setDirectory(last.absolutePath());
        dialog.selectFile(last.fileName());
    }
    if (dialog.exec() != QDialog::Accepted)
        return false;
    const QStringList chosen = dialog.selectedFiles();
    if (chosen.isEmpty())
        return false;
    fileName_ = chosen.first();
    return true;
}
