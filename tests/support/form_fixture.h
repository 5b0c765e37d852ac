#pragma once

#include <QStringList>

#include <deque>
#include <functional>
#include <memory>

#include "app/form1.h"
#include "exchange/server_link.h"
#include "test_db.h"

// A panel window on its own test database, with the question and message boxes answered by the test.
struct FormFixture {
    explicit FormFixture(bool loadSchema = true);
    ~FormFixture();

    // Build the window (no start-up yet); settings may be adjusted first through `settings`.
    TForm1& make();
    // Build the window and run the start-up sequence as the program does at start.
    TForm1& start();
    // The demo plant: its channels, and the scheme's picture drawn into the folder the panel reads it from.
    bool loadDemoPlant();
    // Start-up (or `starter`) run with that folder as the working folder, as on the panel.
    TForm1& startInFolder(const std::function<TForm1&()>& starter = {});

    TestDatabase db;
    Settings settings;
    std::unique_ptr<TForm1> form;
    std::deque<bool> answers; // next answers to questions; empty answers Yes
    QStringList questions;
    QStringList messages;
};

// True when some log line ends with text (time stamps and markers ignored).
bool logHas(const TForm1& form, const QString& text);
