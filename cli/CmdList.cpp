// mirvalectl list: the devices as the grid numbers them.
#include "cli/Commands.h"
#include "cli/Table.h"
#include "registry/Connection.h"

namespace cli {
namespace {

// Reads the device list once and turns it into a table with one row per device, which is rendered
// in the chosen format and written to the output. The format and the argument count are checked
// before the list is loaded, so a badly typed command ends without touching the list.
class ListCommand final : public Command {
  public:
    const char *name() const override { return "list"; }
    const char *summary() const override {
        return "List the devices: number, name, address, family, model, connection.";
    }
    const char *synopsis() const override { return "[--csv|--json]"; }
    QList<QCommandLineOption> options() const override { return {kCsvOption, kJsonOption}; }

    int execute(Context &context) override {
        const auto format = outputFormat(context);
        if (!format)
            return ExitUsage;
        if (!context.parser.positionalArguments().isEmpty()) {
            context.error("list takes no arguments");
            return ExitUsage;
        }
        const auto list = context.loadList();
        if (!list)
            return ExitUsage;
        Table table;
        table.columns = {"number", "name", "address", "family", "model", "connection"};
        const DeviceStrings &d = list->devices;
        // Devices are numbered from 1 up to and including devices(), so k serves both as the key
        // for field() and as the number shown. An empty list skips the loop, and the table is
        // rendered with its columns alone.
        for (int k = 1; k <= d.devices(); ++k)
            table.rows.push_back(
                {Cell::number(std::to_string(k)), Cell::text(shown(d.field(k, Name))),
                 Cell::text(shown(d.field(k, Address))),
                 Cell::text(familyName(d.field(k, ModelCode))),
                 Cell::text(shown(d.field(k, ModelText))),
                 Cell::text(std::string(connection::shownName(d.field(k, Reserved))))});
        context.io.out << table.render(*format);
        return ExitOk;
    }
};

} // namespace

std::unique_ptr<Command> makeListCommand() {
    return std::make_unique<ListCommand>();
}

} // namespace cli
