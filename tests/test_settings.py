"""NativeSettings: flat value settings of the settings part read, written,
listed and removed by name, typed by the schema data; the settings tree
handed out whole through `root`."""

import pytest

import quorvel._core as core
from minidocx import CT, REL, W, build

SETTINGS_CT = CT + "settings+xml"


def with_settings(body: str):
    xml = f'<w:settings xmlns:w="{W}">{body}</w:settings>'.encode()
    return core.Package(
        build(
            parts={"/word/settings.xml": (SETTINGS_CT, xml)},
            rels={"/word/document.xml": [("rIdS", REL + "settings", "settings.xml")]},
        )
    )


def settings_xml(package):
    return package.read_part("/word/settings.xml").decode()


def test_on_off_round_trip():
    package = core.Package(build())
    settings = core.NativeSettings(package)
    settings.set("evenAndOddHeaders", True)
    assert settings_xml(package) == f'<w:settings xmlns:w="{W}"><w:evenAndOddHeaders/></w:settings>'
    assert settings.get("evenAndOddHeaders") is True
    settings.set("evenAndOddHeaders", False)
    assert '<w:evenAndOddHeaders w:val="false"/>' in settings_xml(package)
    assert settings.get("evenAndOddHeaders") is False


@pytest.mark.parametrize(
    ("stored", "expected"),
    [("on", True), ("1", True), ("true", True), ("off", False), ("0", False), ("false", False)],
)
def test_on_off_spellings(stored, expected):
    settings = core.NativeSettings(with_settings(f'<w:trackRevisions w:val="{stored}"/>'))
    assert settings.get("trackRevisions") is expected


def test_text_settings():
    package = with_settings("")
    settings = core.NativeSettings(package)
    settings.set("defaultTabStop", "720")
    assert settings.get("defaultTabStop") == "720"
    with pytest.raises(ValueError) as raised:
        settings.set("defaultTabStop", True)
    assert raised.value.args == ("defaultTabStop is not an on/off setting",)
    with pytest.raises(ValueError, match="defaultTabStop"):
        settings.set("defaultTabStop", "-3")


def test_stored_value_failing_its_type():
    settings = core.NativeSettings(with_settings('<w:defaultTabStop w:val="abc"/>'))
    with pytest.raises(ValueError, match="defaultTabStop"):
        settings.get("defaultTabStop")


def test_missing_value_of_text_setting():
    settings = core.NativeSettings(with_settings("<w:defaultTabStop/>"))
    with pytest.raises(ValueError) as raised:
        settings.get("defaultTabStop")
    assert raised.value.args == ("Missing defaultTabStop/@w:val",)


def test_value_type_error_lists_variants():
    settings = core.NativeSettings(core.Package(build()))
    with pytest.raises(TypeError) as raised:
        settings.set("trackRevisions", 1)
    lines = str(raised.value).split("\n")
    assert lines[0] == "failed to extract enum SettingValue ('Bool | Text')"
    assert lines[1].startswith("- variant Bool (Bool): TypeError:")
    assert lines[2].startswith("- variant Text (Text): TypeError:")


@pytest.mark.parametrize(
    ("name", "kind", "message"),
    [
        ("noSuchSetting", KeyError, "Unknown setting noSuchSetting"),
        ("rsids", NotImplementedError, "rsids is not a flat value setting; use settings.root"),
    ],
)
@pytest.mark.parametrize(
    "call", [lambda s, n: s.get(n), lambda s, n: s.set(n, "1"), lambda s, n: s.remove(n)]
)
def test_name_refusals(name, kind, message, call):
    package = with_settings("")
    before = package.bytes()
    with pytest.raises(kind) as raised:
        call(core.NativeSettings(package), name)
    assert raised.value.args == (message,)
    assert package.bytes() == before


def test_no_settings_part():
    data = build()
    package = core.Package(data)
    settings = core.NativeSettings(package)
    assert settings.keys() == []
    with pytest.raises(KeyError) as raised:
        settings.get("trackRevisions")
    assert raised.value.args == ("trackRevisions",)
    with pytest.raises(KeyError):
        settings.remove("trackRevisions")
    assert package.bytes() == data
    settings.set("trackRevisions", True)
    assert core.declared_part(package, "DocumentSettingsPart").uri == "/word/settings.xml"


def test_root_creates_part():
    package = core.Package(build())
    root = core.NativeSettings(package).root
    assert root.same_state(package.xml("/word/settings.xml"))


def test_new_setting_lands_at_schema_position():
    package = with_settings('<w:zoom w:percent="100"/><w:defaultTabStop w:val="720"/><w:compat/>')
    core.NativeSettings(package).set("trackRevisions", True)
    text = settings_xml(package)
    assert (
        text.index("<w:zoom") < text.index("<w:trackRevisions/>") < text.index("<w:defaultTabStop")
    )


def test_keys_list_flat_settings_in_order():
    package = with_settings(
        '<w:zoom w:percent="1"/><w:trackRevisions/><w:rsids/><x:y xmlns:x="urn:x"/>'
        '<w:defaultTabStop w:val="1"/><w:trackRevisions/>'
    )
    assert core.NativeSettings(package).keys() == [
        "trackRevisions",
        "defaultTabStop",
        "trackRevisions",
    ]


def test_duplicates():
    package = with_settings("<w:trackRevisions/><w:trackRevisions/>")
    settings = core.NativeSettings(package)
    before = package.bytes()
    with pytest.raises(ValueError, match="^Multiple trackRevisions values$"):
        settings.get("trackRevisions")
    with pytest.raises(ValueError, match="^Multiple trackRevisions values$"):
        settings.remove("trackRevisions")
    with pytest.raises(ValueError, match="^Multiple trackRevisions elements$"):
        settings.set("trackRevisions", False)
    assert package.bytes() == before


def test_remove_and_unchanged_value_keeps_revision():
    package = with_settings('<w:defaultTabStop w:val="720"/><w:trackRevisions/>')
    settings = core.NativeSettings(package)
    before = package.bytes()
    settings.set("defaultTabStop", "720")
    assert package.bytes() == before
    settings.remove("trackRevisions")
    assert settings.keys() == ["defaultTabStop"]
    with pytest.raises(KeyError) as raised:
        settings.remove("trackRevisions")
    assert raised.value.args == ("trackRevisions",)


def test_bad_text_refused_before_any_change():
    package = with_settings("")
    before = package.bytes()
    settings = core.NativeSettings(package)
    with pytest.raises(ValueError):
        settings.set("attachedSchema", "a\x01b")
    with pytest.raises(ValueError):
        settings.set("attachedSchema", "a\ud800")
    assert package.bytes() == before
