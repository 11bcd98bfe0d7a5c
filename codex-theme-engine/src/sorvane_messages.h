#pragma once
// The texts of the Sorvane package conversion, word for word: the import
// shows them unchanged. The `{}` are the file system's, the decoder's and the
// encoder's own texts.

#include <string_view>

namespace tvq::theme::messages {

inline constexpr std::string_view sorvane_image_missing = "Sorvane theme.json 缺少 image";
inline constexpr std::string_view sorvane_image_unsafe = "Sorvane image 路径不安全";
inline constexpr std::string_view sorvane_background_unreadable = "读取 Sorvane 背景失败: {}";
inline constexpr std::string_view sorvane_background_undecodable = "解码 Sorvane 背景失败: {}";
inline constexpr std::string_view sorvane_background_encoder = "转换 Sorvane 背景失败: {}";
inline constexpr std::string_view sorvane_background_too_large = "Sorvane 背景转换后仍超过 Manager 主题资源上限";
inline constexpr std::string_view sorvane_assets_folder = "创建 Sorvane assets 失败: {}";
inline constexpr std::string_view sorvane_previews_folder = "创建 Sorvane previews 失败: {}";
inline constexpr std::string_view sorvane_background_write = "写入 Sorvane 背景失败: {}";
inline constexpr std::string_view sorvane_preview_write = "写入 Sorvane 预览失败: {}";
inline constexpr std::string_view sorvane_manifest_serialise = "生成 Manager 主题配置失败: {}";
inline constexpr std::string_view sorvane_manifest_write = "写入 Manager 主题配置失败: {}";
inline constexpr std::string_view sorvane_css_write = "写入 Manager 主题样式失败: {}";

// Values of the native manifest when the package does not give them.
inline constexpr std::string_view sorvane_default_id = "sorvane-theme";
inline constexpr std::string_view sorvane_default_author = "Sorvane 社区作者";
inline constexpr std::string_view sorvane_default_license = "未声明";
inline constexpr std::string_view sorvane_default_version = "0.0.0";
// The colon is the full-width one (U+FF1A).
inline constexpr std::string_view sorvane_description = "来源于 Sorvane 社区的主题：{}";

}  // namespace tvq::theme::messages
