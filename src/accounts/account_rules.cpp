/*
 * Pure rules for personal accounts: the mapping between roles, their stored keys and audit levels,
 * the checks on names and PINs, and the condition that keeps administration reachable. The two
 * checkers return an empty string for acceptable input and a reason to show otherwise. Nothing
 * here holds state, so the store and the screen can call these functions in whatever order suits
 * them.
 */
#include "accounts/account_rules.h"

#include <QRegularExpression>

namespace accounts {

QString roleKey(Role role)
{
    return role == Role::Administrator ? QStringLiteral("administrator") : QStringLiteral("operator");
}

std::optional<Role> roleFromKey(const QString& key)
{
    const QString k = key.trimmed().toLower();
    if (k == QLatin1String("operator"))
        return Role::Operator;
    if (k == QLatin1String("administrator"))
        return Role::Administrator;
    return std::nullopt;
}

QString roleText(Role role)
{
    return audit::levelText(levelOf(role));
}

audit::Level levelOf(Role role)
{
    return role == Role::Administrator ? audit::Level::Administrator : audit::Level::Operator;
}

bool permits(Role role, audit::Level wanted)
{
    // Level None asks for nothing, so it passes for either role; only the Administrator level
    // looks at the role.
    switch (wanted) {
    case audit::Level::None:
    case audit::Level::Operator: return true;
    case audit::Level::Administrator: return role == Role::Administrator;
    }
    return false;
}

QString pinProblem(const QString& pin)
{
    // The order decides which reason is given: "12a" is reported as not being digits rather than
    // as too short.
    if (pin.isEmpty())
        return QStringLiteral("пустой PIN");
    // Comparing with '0' to '9' accepts ASCII digits only; QChar::isDigit would also let through
    // digits of other scripts, which the keypad cannot type.
    for (QChar c : pin)
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return QStringLiteral("PIN — только цифры");
    if (pin.size() < kMinPinDigits)
        return QStringLiteral("PIN короче %1 цифр").arg(kMinPinDigits);
    if (pin.size() > kMaxPinDigits)
        return QStringLiteral("PIN длиннее %1 цифр").arg(kMaxPinDigits);
    return {};
}

QString normalName(const QString& name)
{
    return name.simplified();
}

QString nameProblem(const QString& name)
{
    // Length and characters are judged after normalising, so surplus spaces do not count towards
    // the 64.
    const QString n = normalName(name);
    if (n.isEmpty())
        return QStringLiteral("пустое имя");
    if (n.size() > kMaxNameChars)
        return QStringLiteral("имя длиннее %1 знаков").arg(kMaxNameChars);
    // letters of any alphabet, digits, space, dot, hyphen, underscore: what a person's name and initials need
    static const QRegularExpression allowed(QStringLiteral("^[\\p{L}\\p{N} ._-]+$"), QRegularExpression::UseUnicodePropertiesOption);
    if (!allowed.match(n).hasMatch())
        return QStringLiteral("в имени допустимы буквы, цифры, пробел, «.», «-», «_»");
    return {};
}

QString sharedActor(audit::Level level)
{
    switch (level) {
    case audit::Level::Operator: return QStringLiteral("общий код оператора");
    case audit::Level::Administrator: return QStringLiteral("общий код администратора");
    case audit::Level::None: break;
    }
    return {};
}

bool leavesAnAdministrator(int enabledAdministrators, bool sharedCodesOn)
{
    // Callers pass the count as it would be after the change: disabling the only administrator
    // passes 0, which is allowed only while the shared codes are on.
    return sharedCodesOn || enabledAdministrators > 0;
}

} // namespace accounts
