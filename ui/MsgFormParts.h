#pragma once
// What the console dialog's files share: label and button helpers and the
// pictures of its two-state buttons.
#include <QColor>
#include <QIcon>
#include <string>

class QAbstractButton;
class QLabel;
class QWidget;

namespace msgform {

inline constexpr const char *kPlaceholder = "English only!!!";

// A label sizes itself to its text; a wrapping one keeps its width and grows
// downwards.
void fit(QLabel *label);
QLabel *makeLabel(QWidget *parent, const char *name, int left, int top, int width, int height,
                  const std::string &bytes);
void setInk(QLabel *label, const QColor &color);
void setButtonText(QAbstractButton *button, const std::string &bytes);

enum class Picture { Eye, Mic, Speaker, Split, Content };
// Up, disabled, pressed and down images of a two-state button.
QIcon pictureIcon(Picture picture);

} // namespace msgform
