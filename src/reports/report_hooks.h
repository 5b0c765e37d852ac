#pragma once

class Reports;
class TForm1;

// The reports of this panel, lent the window's settings, clock, main screen, button bar and log.
Reports* startReports(TForm1& form);
