// mirvalectl's dispatcher, device selection and output formats, in-process.
#include "cli/Command.h"
#include "platform/Text.h"
#include "registry/ListFolder.h"
#include "support/Cli.h"

#include <QFileInfo>
#include <gtest/gtest.h>
#include <map>

using platform::w1251;
using testcli::ListFolder;
using testcli::run;

namespace {

// Gives the six strings of one device in the order the list stores them. The fifth, the password,
// stays empty.
std::vector<std::string> device(const std::string &name, const std::string &address,
                                const std::string &code, const std::string &model = {},
                                const std::string &reserved = {}) {
    return {name, address, code, model, "", reserved};
}

// A list is one flat vector with no separators, so each device must bring exactly six strings. One
// string too few would shift the fields of every device after it.
std::vector<std::string> fleet(std::initializer_list<std::vector<std::string>> devices) {
    std::vector<std::string> all;
    for (const auto &d : devices)
        all.insert(all.end(), d.begin(), d.end());
    return all;
}

// The first device needs quoting in its name and has an empty reserved field, which means telnet.
// The second has an empty model and an ssh user. The third has a family code without a name, a
// line break in the model and an ssh option that makes its connection unknown.
const std::vector<std::string> kFleet =
    fleet({device(w1251("Зал, \"большой\""), "192.0.2.10", "0", "VSX 7000"),
           device("Room 2", "192.0.2.11", "1", "", "ssh;user=CORP\\jdoe"),
           device("Lab", "lab.example", "7", "a\r\nb", "ssh;port=2222")});

} // namespace

TEST(CliList, EachFormatShowsTheListAsTheGridNumbersIt) {
    ListFolder folder(kFleet);
    // The comma and the quotes put the first name in quotes and double its inner ones. Code 7 has
    // no family name, so the code itself is shown.
    const auto csv = run({"list", "--csv", "--file", folder.qpath()});
    EXPECT_EQ(csv.code, 0);
    EXPECT_EQ(csv.err, "");
    // A connection this program does not know is shown as such, never as Telnet.
    EXPECT_EQ(csv.out, "number,name,address,family,model,connection\r\n"
                       "1,\"Зал, \"\"большой\"\"\",192.0.2.10,ViewStation,VSX 7000,telnet\r\n"
                       "2,Room 2,192.0.2.11,HDX,,ssh\r\n"
                       "3,Lab,lab.example,7,\"a\r\nb\",unknown\r\n");

    const auto json = run({"list", "--json", "--file", folder.qpath()});
    EXPECT_EQ(json.out,
              "[\n"
              "  {\"number\": 1, \"name\": \"Зал, \\\"большой\\\"\", \"address\": \"192.0.2.10\", "
              "\"family\": \"ViewStation\", \"model\": \"VSX 7000\", \"connection\": \"telnet\"},\n"
              "  {\"number\": 2, \"name\": \"Room 2\", \"address\": \"192.0.2.11\", "
              "\"family\": \"HDX\", \"model\": \"\", \"connection\": \"ssh\"},\n"
              "  {\"number\": 3, \"name\": \"Lab\", \"address\": \"lab.example\", "
              "\"family\": \"7\", \"model\": \"a\\r\\nb\", \"connection\": \"unknown\"}\n"
              "]\n");

    // Columns line up by characters (Cyrillic takes two bytes each); control
    // characters cannot break a line.
    const auto text = run({"--file", folder.qpath(), "list"});
    // Each column is as wide as its longest cell plus two spaces. The first name has 14
    // characters, so addresses start after 16, although that name takes 24 bytes in UTF-8. The CR
    // and LF of the third model become ^M^J.
    EXPECT_EQ(text.out, "number  name            address      family       model     connection\n"
                        "1       Зал, \"большой\"  192.0.2.10   ViewStation  VSX 7000  telnet\n"
                        "2       Room 2          192.0.2.11   HDX                    ssh\n"
                        "3       Lab             lab.example  7            a^M^Jb    unknown\n");
}

TEST(CliList, MissingListIsEmptyAndUnreadableListIsAnError) {
    // Without strings the folder holds no codec.dat, which is why a directory of that name can be
    // made further down.
    ListFolder folder;
    const auto empty = run({"list", "--json", "--file", folder.qpath()});
    EXPECT_EQ(empty.code, 0);
    EXPECT_EQ(empty.out, "[]\n");

    // A folder where the file should be cannot be read as a list.
    QDir(folder.dir()).mkdir("codec.dat");
    const auto bad = run({"list", "--file", folder.qpath()});
    EXPECT_EQ(bad.code, 3);
    EXPECT_EQ(bad.out, "");
    EXPECT_NE(bad.err.find("cannot read " + folder.path()), std::string::npos) << bad.err;
}

// Without a command the usage text goes to standard error with code 3, while --help prints to
// standard output with code 0. An unknown option is quoted with its dashes before the command, but
// in QCommandLineParser's wording, without them, after it.
TEST(CliDispatch, UsageErrorsExitThreeAndSayWhatWasWrong) {
    struct Case {
        QStringList args;
        std::string said;
    } cases[] = {
        {{}, "Usage: mirvalectl COMMAND"},
        {{"frobnicate"}, "unknown command 'frobnicate'"},
        {{"--frob", "list"}, "unknown option '--frob'"},
        {{"list", "--frob"}, "Unknown option 'frob'"},
        {{"list", "--csv", "--json"}, "--csv and --json exclude each other"},
        {{"list", "extra"}, "list takes no arguments"},
    };
    for (const auto &c : cases) {
        const auto r = run(c.args);
        EXPECT_EQ(r.code, 3) << c.args.join(' ').toStdString();
        EXPECT_EQ(r.out, "");
        EXPECT_NE(r.err.find(c.said), std::string::npos) << r.err;
    }
}

TEST(CliDispatch, HelpAndVersion) {
    const auto version = run({"--version"});
    EXPECT_EQ(version.code, 0);
    EXPECT_EQ(version.out, std::string("mirvalectl ") + MIRVALE_VERSION + "\n");

    const auto overview = run({"--help"});
    EXPECT_EQ(overview.code, 0);
    // The spaces around the word match its row in the table of commands, not a mention inside a
    // sentence.
    EXPECT_NE(overview.out.find("  list "), std::string::npos) << overview.out;

    const auto help = run({"list", "--help"});
    EXPECT_EQ(help.code, 0);
    EXPECT_EQ(help.err, "");
    EXPECT_NE(help.out.find("Usage: mirvalectl list [--csv|--json]"), std::string::npos);
    for (const char *option : {"--csv", "--json", "--file PATH", "--documents", "-h, --help"})
        EXPECT_NE(help.out.find(option), std::string::npos) << option;
}

// Calls selectDevices directly on a list in memory. In the first check the address gives device 3,
// "5" matches by number, and the repeated address adds nothing, so the result is 3, 5.
TEST(CliDevices, ANumberANameOrAnAddressNamesOneDevice) {
    DeviceStrings list;
    // The names collide on purpose: device 2 is called "2", devices 3 and 4 share a name, and the
    // name of device 1 is the address of device 5.
    list.assign(fleet({device(w1251("Зал"), "192.0.2.1", "0"), device("2", "192.0.2.2", "1"),
                       device("Lab", "192.0.2.3", "2"), device("Lab", "192.0.2.4", "2"),
                       device("Hall", w1251("Зал"), "1")}));
    cli::StringOutput out, err;
    cli::Streams io{out, err};
    QCommandLineParser parser;
    cli::Context context(io, parser);

    // In the order named, each device once; none named means all.
    EXPECT_EQ(context.selectDevices(list, {"192.0.2.3", "5", "192.0.2.3"}),
              (std::vector<int>{3, 5}));
    EXPECT_EQ(context.selectDevices(list, {}), (std::vector<int>{1, 2, 3, 4, 5}));
    EXPECT_EQ(context.selectDevices(list, {"2"}), (std::vector<int>{2})); // number and name agree
    EXPECT_EQ(err.text, "");

    struct Case {
        QString arg;
        std::string said;
    } refused[] = {
        {"Lab", "device 'Lab' is ambiguous: it names devices 3, 4"},
        {"Зал", "device 'Зал' is ambiguous: it names devices 1, 5"},
        {"6", "no device '6'"},
        {"0", "no device '0'"},
        {"Zal", "no device 'Zal'"},
        {"Ω", "no device 'Ω'"}, // no Windows-1251 form: matches nothing
    };
    for (const auto &c : refused) {
        // The error text accumulates over calls, so without this a message from an earlier case
        // could satisfy the search below.
        err.text.clear();
        // The valid "1" in front shows that one bad argument voids the whole selection: the result
        // is nullopt, not device 1 alone.
        EXPECT_EQ(context.selectDevices(list, {"1", c.arg}), std::nullopt) << c.said;
        EXPECT_NE(err.text.find(c.said), std::string::npos) << err.text;
    }
}

// A rewrite in place killed half-way leaves codec.dat as its old bytes and NULs,
// with the list whole in the rescue copy: the reading commands show that list,
// as the program would start from it, say so, and touch no file.
TEST(CliList, ShowsTheRescueCopyOfAKilledSaveAndLeavesEveryFileAsItWas) {
    // The two lists differ in names and length, so the output tells which one was read.
    const auto old = fleet({device("Old", "192.0.2.1", "1")});
    const auto saved = fleet({device("Saved", "192.0.2.2", "2"), device("New", "192.0.2.3", "0")});
    ListFolder folder(old);
    const std::string rescue = listfolder::rescuePathFor(folder.path());
    // Runs while codec.dat still holds the old list, the order a real save follows.
    ASSERT_TRUE(codecfile::saveRescue(folder.path(), saved, rescue).ok);
    {
        // As the save leaves them once it has begun to write codec.dat itself.
        QFile note(QString::fromStdString(codecfile::rescueNotePath(rescue)));
        ASSERT_TRUE(note.open(QIODevice::Append));
        // Appending keeps what saveRescue put in the note and adds the line that marks a save at
        // work on codec.dat itself.
        note.write("in-place\n");
        QFile codec(folder.qpath());
        ASSERT_TRUE(codec.open(QIODevice::Append));
        // The length is passed because a plain C string would end at the first NUL. Both files are
        // closed, and so flushed, at the end of this block, before any command reads them.
        codec.write(std::string(64, '\0').data(), 64);
    }
    // Maps each path to its bytes, in the list's folder and in the rescue copy's. Comparing two
    // maps shows added and removed files as well as changed ones, and "?" keeps an unreadable file
    // apart from an empty one.
    const auto snapshot = [&] {
        std::map<std::string, std::string> files;
        for (const QString &dir : {folder.dir(), QFileInfo(QString::fromStdString(rescue)).path()})
            for (const QFileInfo &f : QDir(dir).entryInfoList(QDir::Files | QDir::Hidden))
                if (f.fileName().startsWith("codec.dat")) {
                    QFile in(f.filePath());
                    files[f.filePath().toStdString()] =
                        in.open(QIODevice::ReadOnly) ? in.readAll().toStdString() : "?";
                }
        return files;
    };
    const auto before = snapshot();

    const auto r = run({"list", "--csv", "--file", folder.qpath()});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out, "number,name,address,family,model,connection\r\n"
                     "1,Saved,192.0.2.2,RealPresence Group,,telnet\r\n"
                     "2,New,192.0.2.3,ViewStation,,telnet\r\n");
    // The warning goes to standard error and the exit code stays 0, so the CSV on standard output
    // holds nothing but the list.
    EXPECT_EQ(r.err, "mirvalectl: warning: the last save of " + folder.path() +
                         " did not finish: the list shown is its rescue copy " + rescue +
                         ", which Mirvale starts from\n");
    EXPECT_EQ(snapshot(), before);

    // The rescue copy and its note need not lie in the list's folder, so the test removes both
    // itself.
    QFile::remove(QString::fromStdString(rescue));
    QFile::remove(QString::fromStdString(codecfile::rescueNotePath(rescue)));
}

// Names come from anyone who could write codec.dat or a CSV: their control
// characters, the C1 ones included, reach a terminal only as visible text.
TEST(CliList, ControlCharactersInANameAreShownNotSentToTheTerminal) {
    // The literal is split because a hex escape takes every hex digit that follows: unsplit, the b
    // would become part of \x98.
    ListFolder folder(fleet({device("A\x1b[2J\x98"
                                    "b\x7f",
                                    "192.0.2.1", "1")}));
    const auto text = run({"list", "--file", folder.qpath()});
    // A control character is shown as ^ and the character 0x40 above it, so 0x1B gives ^[, and
    // 0x7F gives ^?. For the C1 range M- comes first and 0x80 is taken off: 0x98 leaves 0x18,
    // shown as M-^X.
    EXPECT_EQ(text.out, "number  name           address    family  model  connection\n"
                        "1       A^[[2JM-^Xb^?  192.0.2.1  HDX            telnet\n");
    const auto json = run({"list", "--json", "--file", folder.qpath()});
    // JSON demands escapes only below U+0020, yet U+007F and U+0098 are escaped here too, since a
    // terminal could act on them.
    EXPECT_NE(json.out.find("\"name\": \"A\\u001b[2J\\u0098b\\u007f\""), std::string::npos)
        << json.out;
}

namespace {
// Standard output on a full disk: every write fails.
struct FullOutput final : cli::Output {
    void write(std::string_view) override { fail("No space left on device"); }
};
} // namespace

TEST(CliDispatch, AFailedWriteOfTheOutputExitsOneAndSaysSo) {
    ListFolder folder(kFleet);
    for (const QStringList &command :
         {QStringList{"list"}, QStringList{"export"}, QStringList{"--help"}}) {
        SCOPED_TRACE(command.join(' ').toStdString());
        FullOutput out;
        cli::StringOutput err;
        cli::Streams io{out, err};
        // Goes to cli::run itself, with the program name as first argument, because the failing
        // output has to be passed in.
        const int code =
            cli::run(QStringList{"mirvalectl", "--file", folder.qpath()} + command, io);
        EXPECT_EQ(code, 1);
        const std::string said =
            "mirvalectl: cannot write standard output: No space left on device\n";
        // Only the end is compared, so other messages may come before it, but this one must be the
        // last.
        EXPECT_TRUE(err.text.ends_with(said)) << err.text;
    }
}
