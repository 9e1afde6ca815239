// The contact store's call records (kept, never read back).
#include "model/vl_data_cache_contacts.h"

#include "objstore/sql_statement.h"

namespace model {

using objstore::SqlStatement;

// Appends call records, one row per entry in list order, through a single statement that is reset
// before each new set of values is bound. Nothing here looks for a record already stored, and an
// empty list writes nothing.
void VLDataCacheContacts::addCallRecords(const std::vector<VLCallRecordEntry>& records) {
  std::lock_guard lock(sqlLock());
  CachedStatement insert = cachedStatement(
      "INSERT INTO call_records (caller,receiver,time,duration,call_type,call_event)"
      " VALUES (?, ?, ?, ?, ?, ?)");
  for (const VLCallRecordEntry& record : records) {
    insert.reset();
    insert.bindText(1, record.caller)
        .bindText(2, record.receiver)
        .bindReal(3, record.secondsSince1970)
        .bindReal(4, record.duration)
        .bindInt(5, record.callType)
        .bindInt(6, record.callEvent);
    insert.run();
  }
}

}  // namespace model
