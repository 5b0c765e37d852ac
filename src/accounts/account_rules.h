#pragma once

#include <QString>

#include <optional>

#include "audit/audit_rules.h"

// Personal accounts: what a name and a PIN must be, what a role opens, how a person shows in the trail.
// No widgets, no database.
namespace accounts {

enum class Role { Operator, Administrator };

// As stored in table `account` and typed on the command line: "operator", "administrator".
QString roleKey(Role role);
std::optional<Role> roleFromKey(const QString& key);
// As shown: "оператор", "администратор".
QString roleText(Role role);
audit::Level levelOf(Role role);
// An administrator may do what an operator may.
bool permits(Role role, audit::Level wanted);

constexpr int kMinPinDigits = 4;
constexpr int kMaxPinDigits = 12;
constexpr int kMaxNameChars = 64;

// Empty when the PIN may be used; else why not. The keypad has digits only.
QString pinProblem(const QString& pin);
// Spaces at the ends dropped and runs of spaces made one, so "Иванов  И." and "Иванов И." are one person.
QString normalName(const QString& name);
// Empty when the (normalised) name may be used; else why not.
QString nameProblem(const QString& name);

// How a shared code of table `object` shows where a person's name would.
QString sharedActor(audit::Level level);

// Switching the shared codes off, or disabling an administrator while they are off, must leave some
// enabled administrator account, or no one could reach the administration screen any more.
bool leavesAnAdministrator(int enabledAdministrators, bool sharedCodesOn);

} // namespace accounts
