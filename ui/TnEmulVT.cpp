// Placeholder until the Telnet component lands.
#include "ui/TnEmulVT.h"

struct TTnEmulVT::Impl {};
TTnEmulVT::TTnEmulVT(QWidget *parent) : QWidget(parent), d(std::make_unique<Impl>()) {}
TTnEmulVT::~TTnEmulVT() = default;
void TTnEmulVT::RestoreOptions() {}
void TTnEmulVT::Connect() {}
bool TTnEmulVT::IsConnected() const { return false; }
void TTnEmulVT::Send(const std::string &) { throw SocketNotConnected(); }
void TTnEmulVT::Disconnect() {}
QString TTnEmulVT::screenText() const { return {}; }
int TTnEmulVT::rows() const { return 25; }
int TTnEmulVT::cols() const { return 80; }
