#pragma once

#include <QList>
#include <QString>

class SerialPort;
class TForm1;

// The heat meter line: request sequences.
namespace bkt7line {

struct Step {
    QString body;
    int waitMs;
    int functionCode;
};

// Send, wait and receive each step in turn; the first failing step ends the sequence (later ones are not sent).
bool runSteps(TForm1& form, SerialPort* port, const QList<Step>& steps);

} // namespace bkt7line
