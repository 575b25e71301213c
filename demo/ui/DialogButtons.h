#pragma once

// The OK and Cancel buttons the demo's dialogs share. User-interface thread only.

#include <QString>

class QDialog;
class QDialogButtonBox;

namespace pellix {

// A button box owned by dialog with OK (labelled okText, the default; "control1") and Cancel
// ("control2"), wired to the dialog's accept and reject. The caller places it in its layout.
QDialogButtonBox* makeOkCancelButtons(QDialog* dialog, const QString& okText);

}  // namespace pellix
