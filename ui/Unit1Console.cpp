// Console commands of the main window (placeholder).
#include "ui/Unit1.h"

void TForm1::OpenConsole() {}
void TForm1::TermInfoClick() {}
void TForm1::ErrClick() {}
void TForm1::restartClick() {}
void TForm1::SndMsgClick() {}
void TForm1::RemCtrlClick() {}
void TForm1::VidClick() {}
