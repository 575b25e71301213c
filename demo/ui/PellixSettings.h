#pragma once

// The demo's settings (QSettings of the program): the file dialog's start folder and the
// addresses the URL dialog offers. Read on the user-interface thread, after the application
// object has its names.

#include <QString>
#include <QStringList>

namespace pellix {

// Where the open-file dialog starts; the current directory unless set.
QString startFolder();
// The two camera addresses the URL dialog offers from the start.
QStringList defaultAddresses();
// The address the URL dialog shows first.
QString defaultUrl();
// The example under the URL dialog's address box.
QString exampleAddress();

// Names the settings' place, as the program does at start.
void nameSettings();

}  // namespace pellix
