// quil: the command-line program of the quil driver library. It builds its subcommands from
// their table (commands/), in the language --lang asks for, parses and runs the one named.
#include <CLI/CLI.hpp>
#include <cstdio>
#include <new>
#include <string>
#include <vector>

#include "port/candidates.h"
#include "tools/quil/commands.h"
#include "tools/quil/commands/command.h"
#include "tools/quil/platform.h"
#include "tools/quil/station/stop.h"
#include "tools/quil/text.h"

namespace {

using namespace quil::cli;

std::string MainFooter() {
    return "Examples:\n"
           "  quil info\n"
           "  QUIL_SERIAL_PORTS=/dev/ttyUSB0 quil read " QUIL_SAMPLE("forms/exam.txt") " --csv results.csv\n"
           "  quil check " QUIL_SAMPLE("forms/exam.txt") "\n"
           "  quil --lang zh info\n"
           "\n"
           "Exit codes: " + N(kExitOk) + " done, " + N(kExitFailed) + " failed, " + N(kExitNoReader) +
           " no reader answered, " + N(kExitFeederEmpty) + " quil read found the feeder empty or\n"
           "quil check found warnings, " + N(kExitUsage) + " wrong command line, " +
           N(station::kExitInterrupted) + " quil read was stopped (Ctrl-C).\n"
           "The reader search tries the serial ports named in QUIL_SERIAL_PORTS (separated by '" +
           std::string(1, quil::kSerialPortsSeparator) + "'),\nor every " + SearchedDevices() +
           " when it is not set, then USB.\n"
           "Samples (forms, decks, jobs): " QUIL_DATA_DIR " (examples/ in the source tree).\n"
           "Documents: " QUIL_DOC_DIR ", cli.md for this program (docs/ in the source tree).\n"
           "Every command has --help, and a manual page quil-COMMAND(1).";
}

// --lang is read before the commands are built, so their help comes in that language too.
Lang LangOf(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if ((a == "--lang" && i + 1 < argc && std::string(argv[i + 1]) == "zh") || a == "--lang=zh")
            return Lang::kChinese;
        if (a == "sim") break;
    }
    return Lang::kEnglish;
}

// The index of a "sim" command that only --lang precedes, or 0: everything after it belongs to
// the virtual reader, --help included.
int SimCommandAt(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "sim") return i;
        if (a == "--lang" && i + 1 < argc)
            ++i;
        else if (a.rfind("--lang=", 0) != 0)
            return 0;
    }
    return 0;
}

// With --lang zh the headings CLI11 writes come in Chinese as well.
void Localize(CLI::App& app) {
    if (CurrentLang() != Lang::kChinese) return;
    std::vector<CLI::App*> apps{&app};
    for (CLI::App* sub : app.get_subcommands({})) apps.push_back(sub);
    for (CLI::App* a : apps) {
        a->set_help_flag("-h,--help", "显示本帮助并退出");
        for (CLI::Option* option : a->get_options())
            if (option->get_group() == "Options") option->group("选项");
        if (a != &app) a->group("子命令");
        auto format = a->get_formatter();
        format->label("Usage", "用法");
        format->label("OPTIONS", "选项");
        format->label("Positionals", "位置参数");
        format->label("REQUIRED", "必需");
        format->label("SUBCOMMAND", "子命令");
    }
}

// The first word of the command line that is no option, when it names no command: CLI11
// would only say that a command is required.
bool UnknownCommand(CLI::App& app, int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--lang") {
            ++i;
            continue;
        }
        if (!a.empty() && a[0] == '-') continue;
        for (const CLI::App* sub : app.get_subcommands({}))
            if (sub->check_name(a)) return false;
        std::string names;
        for (const CLI::App* sub : app.get_subcommands({}))
            names += (names.empty() ? "" : ", ") + sub->get_name();
        std::fprintf(stderr,
                     Tr("quil: unknown command \"%s\"; the commands are %s (quil --help)\n",
                        "quil：未知命令“%s”；可用命令：%s（quil --help）\n"),
                     EscapeBytes(a).c_str(), names.c_str());
        return true;
    }
    return false;
}

}  // namespace

// Running out of memory anywhere is a message and exit 1, never an abort.
int main(int argc, char** argv) try {
    StartProgram(argc, argv);
    SetLang(LangOf(argc, argv));
    if (const int at = SimCommandAt(argc, argv); at > 0)
        return RunSim(std::vector<std::string>(argv + at + 1, argv + argc));
    CLI::App app{Tr("quil: talk to a QUIL optical mark reader, check forms, read sheets.",
                    "quil：连接 QUIL 光标阅读机，检查格式文件，阅读答题卡。"),
                 "quil"};
    app.require_subcommand(1);
    app.fallthrough();
    app.footer(MainFooter());
    std::string lang = "en";
    app.add_option("--lang", lang, Tr("language of the messages: en or zh", "信息语言：en 或 zh"))
        ->check(CLI::IsMember({"en", "zh"}));

    struct Added {
        CLI::App* app;
        CommandRun run;
    };
    std::vector<Added> added;
    for (const Command& c : Commands()) {
        CLI::App* command = app.add_subcommand(c.name, Tr(c.summary, c.summaryZh));
        added.push_back({command, c.add(command)});
    }

    Localize(app);
    if (UnknownCommand(app, argc, argv)) return kExitUsage;
    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp& e) {
        return app.exit(e);
    } catch (const CLI::CallForAllHelp& e) {
        return app.exit(e);
    } catch (const CLI::ParseError& e) {
        app.exit(e);
        return kExitUsage;
    }
    for (const Added& command : added)
        if (command.app->parsed()) return command.run();
    return kExitUsage;
} catch (const std::bad_alloc&) {
    std::fputs("quil: out of memory: the system would not give the program more\n", stderr);
    return kExitFailed;
}
