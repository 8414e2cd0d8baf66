#pragma once
// What the console dialog's files share: label and button helpers.
#include "console/Outgoing.h"

#include <QColor>
#include <string>

class QAbstractButton;
class QLabel;
class QWidget;

namespace msgform {

inline constexpr const char *kPlaceholder = console::kMessagePlaceholder;

// A label sizes itself to its text; a wrapping one keeps its width and grows
// downwards.
void fit(QLabel *label);
QLabel *makeLabel(QWidget *parent, const char *name, int left, int top, int width, int height,
                  const std::string &bytes);
void setInk(QLabel *label, const QColor &color);
void setButtonText(QAbstractButton *button, const std::string &bytes);

} // namespace msgform
