// Web pages and ping window of the main window (placeholder).
#include "ui/Unit1.h"

void TForm1::StringGrid1DblClick() {}
void TForm1::BitBtn3Click() {}
void TForm1::BitBtn4Click() {}
void TForm1::BitBtn5Click() {}
void TForm1::WebDirClick() {}
void TForm1::BitBtn7Click() {}
void TForm1::Ping2Click() {}
