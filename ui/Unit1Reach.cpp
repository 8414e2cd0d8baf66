// Reachability commands of the main window (placeholder until the probe lands).
#include "ui/Unit1.h"

void TForm1::CheckSelectedDevice() {}
void TForm1::BitBtn6Click() {}
void TForm1::SweepBegin() {}
bool TForm1::SweepReadDevice(int, std::string &, std::string &) { return false; }
void TForm1::SweepWriteStatus(int, bool) {}
void TForm1::SweepEnd() {}
void TForm1::StopSweep() {}
