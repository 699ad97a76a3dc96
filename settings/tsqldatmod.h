#pragma once

#include "settings/tsqliteconnection.h"
#include "settings/tsqlitequery.h"

// The settings store: the connection to a settings file that must exist
// (opening never creates one), and the one query shared by every statement.
// The program names its file (SettingsFile::path); the default, the current
// folder's, serves tests and benchmarks. Construction throws ESQLiteError.
class TSqlDatMod {
public:
    static constexpr const char *DatabaseName = "LibFFmpeg.Dat";

    explicit TSqlDatMod(const QString &databaseFile = QString::fromLatin1(DatabaseName));
    ~TSqlDatMod();

    TSqliteConnection DataBase;
    TSqliteQuery SqliteQuery;
};

// The process-wide data module, set while one exists.
extern TSqlDatMod *SqlDatMod;
