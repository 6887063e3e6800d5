/*
 * Each function-local static is built once, on first use, even when threads race.
 */
#include "admin/admin_statistics.h"

namespace vx {

TQueryStatistics& QueryStatistics() {
  static TQueryStatistics statistics;
  return statistics;
}

TWebStatistics& WebStatistics() {
  static TWebStatistics statistics;
  return statistics;
}

}  // namespace vx
