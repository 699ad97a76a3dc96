/*
 * Opens an existing settings file and points the global SqlDatMod at the newest module.
 * Destruction clears the pointer only while it still points here.
 */
#include "settings/tsqldatmod.h"

TSqlDatMod *SqlDatMod = nullptr;

TSqlDatMod::TSqlDatMod(const QString &databaseFile)
    : DataBase(databaseFile, TSqliteConnection::Mode::OpenExisting), SqliteQuery(DataBase)
{
    SqlDatMod = this;
}

TSqlDatMod::~TSqlDatMod()
{
    if (SqlDatMod == this)
        SqlDatMod = nullptr;
}
