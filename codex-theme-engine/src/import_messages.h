#pragma once
// The texts of a package import, word for word: the skin commands and the
// catalogue install show them unchanged. The `{}` are the operating
// system's, the zip reader's and the JSON reader's own texts, an entry's
// stored name or its path inside the package.

#include <string_view>

namespace tvq::theme::messages {

inline constexpr std::string_view package_metadata = "无法读取主题包: {}";
inline constexpr std::string_view package_too_large = "主题包超过大小上限 (50MB)";
inline constexpr std::string_view package_open = "无法打开主题包: {}";
inline constexpr std::string_view package_not_zip = "主题包不是有效的 zip: {}";
inline constexpr std::string_view package_too_many_entries = "主题包条目数超过上限";
inline constexpr std::string_view package_no_root_manifest =
    "主题包缺少根级 theme.json（.codexskin 的内容必须位于压缩包根目录）";
inline constexpr std::string_view store_create = "无法创建主题目录: {}";
inline constexpr std::string_view staging_create = "创建临时目录失败: {}";
inline constexpr std::string_view entry_open = "读取压缩包条目失败: {}";
inline constexpr std::string_view entry_name_refused = "主题包含非法路径条目: {}";
inline constexpr std::string_view entry_folder = "解压目录失败: {}";
inline constexpr std::string_view package_unpacked_too_large = "主题包解压后超过大小上限";
inline constexpr std::string_view entry_unpack = "解压 {} 失败: {}";
inline constexpr std::string_view entry_write = "写入 {} 失败: {}";
// Named after the community's packages whatever the package is.
inline constexpr std::string_view package_manifest_unreadable = "读取 Sorvane theme.json 失败: {}";
inline constexpr std::string_view package_manifest_invalid = "Sorvane theme.json 无效: {}";
inline constexpr std::string_view park_installed = "暂存旧版本失败: {}";
inline constexpr std::string_view install_move = "安装主题失败: {}";

}  // namespace tvq::theme::messages
