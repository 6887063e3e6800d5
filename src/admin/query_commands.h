// The handlers of the query command table (tcp_query.cpp registers them).
// Each runs on its connection's thread, checks in the common order (logged
// in, server selected, right, parameter count, number formats, existence)
// and writes its whole reply.
#pragma once

namespace vx {

class TQuerySession;

// Information commands (query_info.cpp).
void Cmd_help(TQuerySession& s);
void Cmd_sl(TQuerySession& s);
void Cmd_ver(TQuerySession& s);
void Cmd_gi(TQuerySession& s);
void Cmd_si(TQuerySession& s);
void Cmd_cl(TQuerySession& s);
void Cmd_pl(TQuerySession& s);
void Cmd_gapl(TQuerySession& s);
void Cmd_dbserverlist(TQuerySession& s);
void Cmd_clusterlist(TQuerySession& s);
void Cmd_dbuserlist(TQuerySession& s);
void Cmd_dbuserid(TQuerySession& s);
void Cmd_dbsuserlist(TQuerySession& s);
void Cmd_fp(TQuerySession& s);
void Cmd_dbfp(TQuerySession& s);
void Cmd_pi(TQuerySession& s);
void Cmd_dbpi(TQuerySession& s);
void Cmd_fc(TQuerySession& s);
void Cmd_ci(TQuerySession& s);
void Cmd_dbci(TQuerySession& s);
void Cmd_dccl(TQuerySession& s);
void Cmd_lc(TQuerySession& s);
void Cmd_banlist(TQuerySession& s);
void Cmd_log(TQuerySession& s);
void Cmd_logfind(TQuerySession& s);

// Messages, servers, settings, players, bans and log remarks (query_admin.cpp).
void Cmd_msg(TQuerySession& s);
void Cmd_msgall(TQuerySession& s);
void Cmd_msgu(TQuerySession& s);
void Cmd_serverstart(TQuerySession& s);
void Cmd_serverstop(TQuerySession& s);
void Cmd_serveradd(TQuerySession& s);
void Cmd_serverdel(TQuerySession& s);
void Cmd_serverset(TQuerySession& s);
void Cmd_checkserverok(TQuerySession& s);
void Cmd_rehash(TQuerySession& s);
void Cmd_globalset(TQuerySession& s);
void Cmd_channelset(TQuerySession& s);
void Cmd_sppriv(TQuerySession& s);
void Cmd_kick(TQuerySession& s);
void Cmd_removeclient(TQuerySession& s);
void Cmd_mptc(TQuerySession& s);
void Cmd_ki(TQuerySession& s);
void Cmd_banadd(TQuerySession& s);
void Cmd_bandel(TQuerySession& s);
void Cmd_banclear(TQuerySession& s);
void Cmd_banplayer(TQuerySession& s);
void Cmd_logmark(TQuerySession& s);

// Server and superadmin accounts (query_accounts.cpp).
void Cmd_dbuseradd(TQuerySession& s);
void Cmd_dbuserdel(TQuerySession& s);
void Cmd_dbuserchangepw(TQuerySession& s);
void Cmd_dbuserchangeattribs(TQuerySession& s);
void Cmd_dbsuseradd(TQuerySession& s);
void Cmd_dbsuserdel(TQuerySession& s);
void Cmd_dbsuserchangepw(TQuerySession& s);

}  // namespace vx
