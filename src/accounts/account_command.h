#pragma once

// `substation-panel [--config FILE] --user add NAME --role operator|administrator | pin NAME | disable NAME |
// list | shared-codes on|off`: the personal accounts of the configured local database, without the window.
// A PIN is read from standard input (not echoed on a terminal), never from the arguments.
namespace accountcommand {

enum Exit {
    Ok = 0,
    BadArguments = 2, // a missing or wrong option, an unknown role, a weak or empty PIN
    NoDatabase = 3,   // the local database cannot be reached or written
    Refused = 4,      // an unknown name, a name already there, the last administrator
};

// True when the command line asks for the accounts rather than the window.
bool wanted(int argc, char** argv);
// Runs the command with its own application object; returns the process' exit code.
int run(int argc, char** argv);

} // namespace accountcommand
