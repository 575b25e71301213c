/*
 * Reads the demo's settings, with a built-in fallback for each stored key. Each call opens a fresh
 * QSettings, which finds its store by the organization and application names, so nameSettings()
 * has to run before the readers.
 */
#include "PellixSettings.h"

#include <QCoreApplication>
#include <QDir>
#include <QSettings>

namespace pellix {

namespace {

// Documentation addresses (TEST-NET-1): nothing answers there until the user sets real ones.
const char* const kFirstCamera = "rtsp://192.0.2.10:554/stream1";
const char* const kSecondCamera = "rtsp://192.0.2.11:554/stream1";

}  // namespace

void nameSettings() {
    QCoreApplication::setOrganizationName(QStringLiteral("应用程序向导生成的本地应用程序"));
    QCoreApplication::setApplicationName(QStringLiteral("Pellix"));
}

QString startFolder() {
    return QSettings().value(QStringLiteral("startFolder"), QDir::currentPath()).toString();
}

QStringList defaultAddresses() {
    const QStringList fallback{QString::fromLatin1(kFirstCamera), QString::fromLatin1(kSecondCamera)};
    return QSettings().value(QStringLiteral("defaultAddresses"), fallback).toStringList();
}

// Falls back to the first camera by itself; a stored defaultAddresses list has no effect here.
QString defaultUrl() {
    return QSettings().value(QStringLiteral("defaultUrl"), QString::fromLatin1(kFirstCamera)).toString();
}

// A fixed text, not read from the settings.
QString exampleAddress() {
    return QStringLiteral("rtsp://192.0.2.10:554/stream1");
}

}  // namespace pellix
