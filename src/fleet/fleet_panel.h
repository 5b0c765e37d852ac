#pragma once

class Fleet;
class TForm1;

// The fleet of this panel, lent the window's database, formulas, object name, lines and log;
// none when both MQTT and Modbus are off.
Fleet* startFleet(TForm1& form);
