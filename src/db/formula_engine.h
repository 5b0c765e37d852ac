#pragma once

#include "formula/formula.h"

// The window's formula evaluator (`Formul`): the variable list x, then the rows of `peremens`.
class FormulaEngine : public formula::Evaluator {};
