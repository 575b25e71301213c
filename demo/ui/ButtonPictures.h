#pragma once

// The pictures of the main window's buttons and the program icon, drawn at run time. Called on
// the user-interface thread (QPixmap needs the application object).

#include <QIcon>

namespace pellix {

// Picture numbers of the buttons.
enum Picture {
    kPictureProgram = 128,
    kPicturePlay = 132,
    kPictureFast = 133,
    kPictureSlow = 134,
    kPicturePause = 136,
    kPictureStop = 137,
    kPictureRecordIdle = 141,
    kPictureRecording = 142,
    kPictureOsd = 144,
    kPictureSnap = 145,
    kPictureRotate = 146,
};

// The picture for a number; a null icon for an unknown one.
QIcon buttonPicture(int picture);

}  // namespace pellix
