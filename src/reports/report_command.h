#pragma once

// `substation-panel --report heat|alarms --from YYYY-MM-DD --to YYYY-MM-DD --out FILE.pdf|FILE.csv
// [--config FILE]`: one report from the configured local database, without the window.
namespace reportcommand {

enum Exit {
    Ok = 0,
    BadArguments = 2, // a missing or wrong option, a bad period, an unknown file type
    NoDatabase = 3,   // the local database cannot be reached or read
    NotWritten = 4,   // the file cannot be written
};

// True when the command line asks for a report rather than the window.
bool wanted(int argc, char** argv);
// Runs the command with its own application object; returns the process' exit code.
int run(int argc, char** argv);

} // namespace reportcommand
