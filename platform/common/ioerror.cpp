/*
 * Looks up the operator's text for an input/output error code; fromCode pairs that text with the
 * code in a FileError. The code is taken as given, so errno values are not translated here.
 */
#include "settingsfile.h"

namespace skarvel {

std::string ioErrorText(int code)
{
    switch (code) {
    case 2: return "Datei nicht gefunden";
    case 3: return "Ungültiger Dateiname";
    case 4: return "Zu viele geöffnete Dateien";
    case 5: return "Dateizugriff verweigert";
    case ReadPastEndCode: return "Versuch hinter dem Dateiende zu lesen";
    case DiskFullCode: return "Zu wenig Speicherplatz";
    case InvalidNumericCode: return "Ungültige numerische Eingabe";
    default: return "E/A-Fehler " + std::to_string(code);
    }
}

FileError FileError::fromCode(int code)
{
    return FileError(code, ioErrorText(code));
}

} // namespace skarvel
