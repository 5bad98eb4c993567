#pragma once
// The two ways the tester shows text in a box, and the guard that turns any
// error escaping an event handler into the top-level error report.

#include <QString>

#include <functional>
#include <utility>

class QFont;
class QWidget;

namespace skarvel {

enum class MessageKind { Plain, Error };

// Caption of both boxes: the executable's file name without its folder, cut at
// its first ".", first character kept, every later one in lower case.
QString applicationTitle(const QString &executablePath);
// The title of this program: applicationTitle() of the running executable,
// its path as the system gives it for titles (titleSourcePath()).
QString programTitle();

// The error report's full-stop rule: a non-empty text whose last character
// sorts after "." (in unsigned byte order) gets a "." appended.
QString withFullStop(const QString &text);

// The text with "\r\n" and a lone "\r" made "\n": a carriage return starts a
// new line, as it does in the boxes.
QString withLineFeeds(const QString &text);

// Breaks every line of text so that none is wider than width pixels in font:
// between words where it can, inside a word that alone is too wide.
QString wrappedToWidth(const QString &text, const QFont &font, int width);

// A modal box centred on the screen: application title as caption, no icon,
// the text (a carriage return starts a new line) wrapped at half the screen's
// width, one "OK" for Enter and Esc.
void showPlainMessage(const QString &text);
// The top-level error report: error icon, "OK", the full-stop rule applied.
void reportError(const QString &text);

// What the report says about an error that carries no text of its own.
inline constexpr const char *UnknownErrorText = "Unbekannter Fehler";

// Tests set a hook to see boxes instead of showing them; an empty hook
// restores the real boxes. The hook gets the text as the box would show it
// (line ends made "\n", the full-stop rule applied), before wrapping.
using MessageHook = std::function<void(MessageKind, const QString &caption, const QString &text)>;
void setMessageHook(MessageHook hook);

// Runs an event handler; an exception that escapes it goes to reportError and
// the program goes on. Nothing escapes runGuarded itself.
void runGuarded(const std::function<void()> &handler);

} // namespace skarvel
