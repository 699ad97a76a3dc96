#pragma once

#include <QString>

// The batch's own choices on the "Other Settings" page that are not
// selectors, one text per key in the table batch_settings: whether streams
// that already fit are re-encoded rather than copied.
namespace BatchSettings {

// "1" re-encodes every stream; "0" copies those that already fit.
inline constexpr char ReencodeKey[] = "reencode_fitting";
// How long, in whole seconds, an encoder may show no progress before its
// source counts as stalled; no row (or no number above 0) for the default.
inline constexpr char StallKey[] = "stall_seconds";
// "Simultaneous conversions" as files before catalogue version 5 kept it
// ("0" for Automatic, else the number of encoders); read only to carry it
// into the selector that holds it now.
inline constexpr char OldSimultaneousKey[] = "simultaneous";

// The number of encoders a "Simultaneous conversions" entry names: 0 for
// "Automatic", and for a name that is no number of encoders.
int simultaneousOf(const QString &entryName);

QString loadStatement(const char *key);
QString storeStatement(const char *key, const QString &value);
// Every key and value, for carrying them into a newer settings file.
QString allStatement();

} // namespace BatchSettings
