#pragma once
// The row queries of one chat, shared by the chat pages and the chat export.
//
// "%1" is the checked, quoted chat table. ?1 is the recovered rows' uin (the chat key,
// or the numeric uin of an unknown group); callers bind it, and bind their filter values
// after it. "<@str_where>" and "<@str_and>" are replaced by the filter's conditions (or
// nothing). TableVer of live rows stays below 99, so the recovered rows (TableVer 99)
// sort before them when both are shown.

#include <QString>

namespace chatrows {

inline const QString kWherePlaceholder = QStringLiteral("<@str_where>");
inline const QString kAndPlaceholder = QStringLiteral("<@str_and>");

// The live rows of the chat table.
inline const QString kLiveRows = QStringLiteral(
    "select TableVer,TableVer as tbv,1 as dec,MesLocalID,CreateTime,Message as MessageCut,Type,Des from %1 "
    "<@str_where>");
inline const QString kLiveOrder = QStringLiteral(" order by CreateTime asc,MesLocalID asc");
// Appended to "select * from (" + the live rows: the recovered rows of the same chat.
inline const QString kBothTail = QStringLiteral(
    ") UNION all select TableVer,TableVer as tbv,dec,MesLocalID,CreateTime,message as MessageCut,Type,Des "
    "from RecDatas where uin=?1 <@str_and> order by tbv desc,CreateTime asc");
inline const QString kUnknownGroupRows = QStringLiteral(
    "select message as MessageCut,* from RecDatas where uin=?1 <@str_and> order by uin,CreateTime asc");
inline const QString kRecoveredRows = QStringLiteral(
    "select message as MessageCut,* from RecDatas where uin=?1 <@str_and> order by CreateTime asc");

// The same rows picked by rowid, for a page whose rows are known (the chat pages):
// ?1 is a JSON array of rowids; each row also carries its rowid as PageRowid.
inline const QString kLiveRowsByRowid = QStringLiteral(
    "select TableVer,TableVer as tbv,1 as dec,MesLocalID,CreateTime,Message as MessageCut,Type,Des,rowid as PageRowid "
    "from %1 where rowid in (select value from json_each(?1))");
inline const QString kRecoveredRowsByRowid = QStringLiteral(
    "select message as MessageCut,*,rowid as PageRowid from RecDatas where rowid in (select value from json_each(?1))");

} // namespace chatrows
