"""The e-commerce skills' texts: the 25 prompt templates and the three SKILL.md files."""
import json
import re
import unittest

from skill_sandbox import SKILLS

TEMPLATES = SKILLS / "ecom-detail-set" / "references" / "templates"

TABLE = [
    ("01-hero-image.json", "hero-image", "白底/纯色底产品主图"),
    ("02-lifestyle-scene.json", "lifestyle-scene", "场景化生活图"),
    ("03-flat-lay.json", "flat-lay", "平铺图"),
    ("04-detail-macro.json", "detail-macro", "细节微距图"),
    ("05-poster-banner.json", "poster-banner", "促销海报/Banner"),
    ("06-social-media.json", "social-media", "社交媒体素材"),
    ("07-ugc-style.json", "ugc-style", "UGC风格/买家秀"),
    ("08-model-showcase.json", "model-showcase", "模特展示图"),
    ("09-before-after.json", "before-after", "使用前后对比图"),
    ("10-packaging.json", "packaging", "包装设计展示"),
    ("11-infographic.json", "infographic", "信息图/A+Content"),
    ("12-creative-concept.json", "creative-concept", "创意概念广告图"),
    ("13-size-spec.json", "size-spec", "尺寸规格+使用步骤图"),
    ("14-multi-product.json", "multi-product", "多产品套装/组合展示"),
    ("15-livestream.json", "livestream", "电商直播间场景"),
    ("16-try-on-virtual.json", "try-on-virtual", "虚拟试穿/产品融入场景"),
    ("17-exploded-view.json", "exploded-view", "技术拆解/爆炸图"),
    ("18-ghost-mannequin.json", "ghost-mannequin", "隐形模特"),
    ("19-multi-angle-grid.json", "multi-angle-grid", "产品多角度网格"),
    ("20-magazine-editorial.json", "magazine-editorial", "杂志大片/封面"),
    ("21-seasonal-campaign.json", "seasonal-campaign", "季节主题网格"),
    ("22-luxury-atmospherics.json", "luxury-atmospherics", "奢华氛围渲染"),
    ("23-device-mockup.json", "device-mockup", "设备界面模型"),
    ("24-storefront.json", "storefront", "店铺门面/空间摄影"),
    ("25-sports-campaign.json", "sports-campaign", "运动/健身广告"),
]

MEMBERS = ["id", "name", "keywords", "trigger_phrases", "prompt_template", "defaults", "variants",
           "category_tips", "examples", "anti_ai_tips", "supports_image_reference"]
PLACEHOLDER = re.compile(r"\{[a-z_0-9]+\}")


def no_repeated_keys(pairs):
    keys = [k for k, _ in pairs]
    if len(keys) != len(set(keys)):
        raise ValueError(f"repeated key among {keys}")
    return dict(pairs)


def strings(value):
    return isinstance(value, list) and value and all(isinstance(v, str) and v.strip() for v in value)


class PromptTemplates(unittest.TestCase):
    def test_the_folder_holds_exactly_the_table(self):
        self.assertEqual(sorted(p.name for p in TEMPLATES.iterdir()), [row[0] for row in TABLE])

    def test_every_template(self):
        for file_name, template_id, name in TABLE:
            with self.subTest(file_name):
                raw = (TEMPLATES / file_name).read_bytes()
                self.assertNotIn(b"\r", raw)
                text = raw.decode("utf-8")
                template = json.loads(text, object_pairs_hook=no_repeated_keys)
                # Two-space indentation, one member a line, a final line break.
                self.assertEqual(text, json.dumps(template, ensure_ascii=False, indent=2) + "\n")
                self.assertEqual(list(template), MEMBERS)
                self.assertEqual(template["id"], template_id)
                self.assertEqual(file_name, f"{file_name[:2]}-{template_id}.json")
                self.assertEqual(template["name"], name)
                self.assertTrue(strings(template["keywords"]))
                self.assertTrue(strings(template["trigger_phrases"]))

                parts = template["prompt_template"]
                keys = list(parts)
                self.assertEqual(keys[0], "type")
                self.assertIn(keys[1], ("subject", "host"))
                self.assertEqual(keys[-1], "quality")
                self.assertTrue(all(isinstance(v, str) and v.strip() for v in parts.values()))
                self.assertRegex(" ".join(parts.values()), PLACEHOLDER)

                self.assertIsInstance(template["defaults"], dict)
                self.assertTrue(template["defaults"])
                for variant, body in template["variants"].items():
                    self.assertEqual(list(body), ["description", "overrides"], variant)
                    self.assertIsInstance(body["description"], str)
                    # A variant replaces parts or defaults the template has.
                    unknown = set(body["overrides"]) - set(parts) - set(template["defaults"])
                    self.assertEqual(unknown, set(), variant)
                self.assertTrue(template["category_tips"])
                self.assertTrue(all(isinstance(v, str) and v for v in template["category_tips"].values()))
                self.assertIn(len(template["examples"]), (2, 3))
                for example in template["examples"]:
                    self.assertRegex(example, PLACEHOLDER)
                self.assertIsInstance(template["anti_ai_tips"], str)
                self.assertIs(template["supports_image_reference"], True)


class EcommerceSkillDescriptions(unittest.TestCase):
    CASES = {
        "ecom-single-image": [
            "`image_gen.imagegen`", "`imagegen-relay`", "reference image", "**Aspect ratio**",
            "**Subject placement**", "**Lighting**", "**Copy constraints**", "Markdown preview", "absolute path",
            "~/.codex/skills/ecom-single-image/scripts/generate_image.py",
        ],
        "ecom-five-hero-images": [
            "Campaign Style Lock", "palette", "lighting", "typography", "background", "product scale", "layout",
            "**H1 hero**", "**H2 feature / detail**", "**H3 lifestyle**", "**H4 comparison**", "**H5 offer / trust CTA**",
            "exactly five prompts", "`image_gen.imagegen`", "`imagegen-relay`", "once per prompt",
            "never send one prompt with `--n 5`", "numbered Markdown preview list",
            "~/.codex/skills/ecom-single-image/scripts/generate_image.py --prompt-file",
        ],
        "ecom-detail-set": [
            "7 or 8 when the user asks for seven or eight.",
            "9 when the user asks for nine, or for a \"complete\" or \"full\" set",
            "9 when the user gives no count.",
            "| D1 | Promise / target user", "| D2 | Pain point", "| D3 | Mechanism", "| D4 | Benefits infographic",
            "| D5 | Usage steps", "| D6 | Scenarios", "| D7 | Comparison", "| D8 | Trust / material / quality",
            "| D9 | FAQ / risk reversal / CTA", "combine adjacent low-risk sections",
            "`references/templates/`", "Load only the templates", "Campaign Style Lock",
            "`image_gen.imagegen`", "`imagegen-relay`", "once per selected prompt", "`outputs` folder",
            "numbered Markdown preview list",
        ],
    }

    def test_each_states_what_its_agent_needs(self):
        for skill, fragments in self.CASES.items():
            text = (SKILLS / skill / "SKILL.md").read_text(encoding="utf-8")
            for fragment in fragments:
                with self.subTest(skill=skill, fragment=fragment):
                    self.assertIn(fragment, text)

    def test_templates_named_in_the_descriptions_exist(self):
        known = {row[0][:-len(".json")] for row in TABLE}
        for skill in self.CASES:
            text = (SKILLS / skill / "SKILL.md").read_text(encoding="utf-8")
            for named in re.findall(r"`(\d\d-[a-z-]+?)(?:\.json)?`", text):
                with self.subTest(skill=skill, template=named):
                    self.assertIn(named, known)


if __name__ == "__main__":
    unittest.main()
