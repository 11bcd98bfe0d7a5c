/*
 * Supplies the install routes with fixed wording as compile-time string views, some plain and some
 * fmt patterns. A "{}" is filled in argument order by the code that formats the entry, so changing
 * the number or order of placeholders means changing that call too. Some patterns nest: one call's
 * result becomes the argument of the next, which builds a longer sentence around it.
 */
#pragma once
// The texts of the install execution, as the user, the front end and the log
// see them: the front end shows and matches on them, so each exists once.

#include <string_view>

namespace tvq::app::win_install_texts {

// The MSIX route.
inline constexpr std::string_view already_current = "Windows Codex is already current.";
inline constexpr std::string_view route_changed =
    "Windows route changed to portable fallback from_route=msix-sideload to_route=portable-fallback";
// The portable route returns this text too when the staged update carries no path, despite the
// word MSIX.
inline constexpr std::string_view staged_path_missing = "staged MSIX path missing";
inline constexpr std::string_view framework_skip_note =
    "Skipped MSIX sideload before attempting it: {}. Routed to the portable build, which carries its own runtime "
    "and does not need these framework packages.";
inline constexpr std::string_view policy_unresolved =
    "could not resolve MSIX policy transaction after deployment error={}; keeping requested policy";
inline constexpr std::string_view unhealthy_close_install =
    "close MSIX Codex after unhealthy health check (install path) error={}";
inline constexpr std::string_view unhealthy_close_package =
    "close MSIX Codex after unhealthy health check (package sweep) error={}";
// Says that the install finished, but no install that could be recorded was detected, so the
// managed state is unknown.
inline constexpr std::string_view nothing_detected_status = "安装完成但未检测到可记录的安装，托管状态未知";
inline constexpr std::string_view nothing_detected_note = "MSIX sideload reported success but no install was detected afterward.";
inline constexpr std::string_view nothing_detected_advice = "请重新检查状态；若 Codex 已可用，用「开始管理」写入托管记录，勿盲目重装";
// Wraps a finished message: installed, but the managed record was not written, so retry "start
// managing" rather than installing again.
inline constexpr std::string_view provenance_suffix = "{}（已安装，但托管记录未写入 — 请「开始管理」重试，勿重复安装）";
// The two placeholders touch, so the second argument has to bring its own separator or be empty.
inline constexpr std::string_view persist_failed = "persist historical self-update policy before MSIX deployment: {}{}";
inline constexpr std::string_view warning_separator = "；";
// A provenance record that could not be saved after an install: the detail
// with the save's error, then the warning around it.
inline constexpr std::string_view provenance_save_failed_detail = "托管记录保存失败（{}）";
inline constexpr std::string_view provenance_save_failed_warning = "{}；应用已安装，请用「开始管理」重试写入托管记录，勿重复安装";
inline constexpr std::string_view perform_success = "Windows perform success action={} installed_version={}";

// The portable route.
inline constexpr std::string_view portable_failed = "Windows portable install failed install_root={} error={}";
inline constexpr std::string_view portable_nothing_detected_status = "便携安装完成但未检测到可记录的安装，托管状态未知";
inline constexpr std::string_view portable_nothing_detected_warning =
    "Portable install finished but no install was detected for provenance.";
inline constexpr std::string_view unhealthy_note =
    "MSIX installed but failed its post-install health check ({}); switched to the portable build.";
inline constexpr std::string_view deployment_failed_note = "MSIX sideload failed without elevation or policy changes: {}";
inline constexpr std::string_view superseded_close_note =
    "Portable fallback succeeded, but closing the superseded MSIX before cleanup reported: {}";
// Used when the removal call itself returned an error; the next text is for a removal that ran and
// reported failure. Either result is then passed through start_menu_warning.
inline constexpr std::string_view msix_cleanup_unrunnable = "便携版已可运行，但无法执行 MSIX 清理：{}";
inline constexpr std::string_view msix_removal_failed = "便携版已可运行，但移除仍注册的 MSIX 失败：{}";
inline constexpr std::string_view start_menu_warning = "{}；开始菜单仍可能启动旧 MSIX，请在 Windows 应用设置中移除 Codex MSIX";
inline constexpr std::string_view superseded_removed_status = "superseded MSIX package removed after portable health check";
inline constexpr std::string_view superseded_removed_note =
    "Superseded MSIX package was removed after portable fallback passed its health check.";
// Wraps the engine's message when the portable copy is installed but the old MSIX could not be
// removed.
inline constexpr std::string_view old_msix_suffix =
    "{}（便携版已安装，但旧 MSIX 未能移除；开始菜单仍可能启动旧版本，请在 Windows“已安装的应用”中移除 Codex MSIX）";
inline constexpr std::string_view close_existing = "Windows portable fallback close existing source=portable-fallback";

}  // namespace tvq::app::win_install_texts
