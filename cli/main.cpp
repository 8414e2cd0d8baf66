// mirvalectl: Mirvale's device list and endpoints from the command line.
#include "cli/Cli.h"

#include <QCoreApplication>

int main(int argc, char **argv) {
    QCoreApplication app(argc, argv);
    cli::StdOutput out(cli::StdOutput::Out), err(cli::StdOutput::Err);
    cli::Streams io{out, err};
    return cli::run(QCoreApplication::arguments(), io);
}
