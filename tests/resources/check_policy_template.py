#!/usr/bin/env python3
"""Checks the administrative template against itself and against the code.

Parses gatewick.admx and each language's gatewick.adml with a real XML
parser; every string and presentation the ADMX refers to must exist in each
language, every presentation must refer to its policy's elements, and each
policy's key and value names must be the ones the service reads, taken from
registry/layout.h rather than typed again here.

Usage: check_policy_template.py LAYOUT_H POLICY_DIR
"""
import re
import sys
import xml.etree.ElementTree as ET

NS = {"p": "http://schemas.microsoft.com/GroupPolicy/2006/07/PolicyDefinitions"}
LANGUAGES = ["en-US", "ja-JP"]
failures = 0


def check(what, expected, got):
    global failures
    if expected == got:
        print(f"ok: {what}")
    else:
        print(f"FAILED: {what}: expected [{expected}], got [{got}]")
        failures += 1


def layout_constants(path):
    """The string and number constants of layout.h, as the compiler sees them."""
    text = open(path, encoding="utf-8").read()
    strings = {name: value.replace("\\\\", "\\")
               for name, value in re.findall(r'constexpr char (k\w+)\[\] = "((?:[^"\\]|\\.)*)";', text)}
    numbers = {name: int(value) for name, value in re.findall(r"constexpr DWORD (k\w+) = (\d+);", text)}
    return strings, numbers


def references(root, kind):
    refs = set()
    for element in root.iter():
        for value in element.attrib.values():
            refs.update(re.findall(r"\$\(" + kind + r"\.([^)]+)\)", value))
    return refs


def main():
    layout_h, policy_dir = sys.argv[1], sys.argv[2]
    strings, numbers = layout_constants(layout_h)
    policy_key = strings["kPolicyPath"]
    admx = ET.parse(f"{policy_dir}/gatewick.admx").getroot()
    policies = {p.get("name"): p for p in admx.iterfind("p:policies/p:policy", NS)}

    expected_keys = {
        "MachineRunBlocklist": policy_key + "\\" + strings["kMachineList"],
        "UserRunBlocklist": policy_key + "\\" + strings["kUserList"],
        "MachineRunPatterns": policy_key + "\\" + strings["kMachineList"] + strings["kPatternsSuffix"],
        "UserRunPatterns": policy_key + "\\" + strings["kUserList"] + strings["kPatternsSuffix"],
        "ScanInterval": policy_key,
        "CoveredPlaces": policy_key,
        "Mode": policy_key,
    }
    check("one policy for each list and pattern list, the interval, the places and the mode",
          sorted(expected_keys), sorted(policies))
    for name, key in expected_keys.items():
        policy = policies.get(name)
        if policy is None:
            continue
        check(f"{name}: machine policy", "Machine", policy.get("class"))
        check(f"{name}: key the service reads", key, policy.get("key"))
        check(f"{name}: in the category", "Gatewick", policy.find("p:parentCategory", NS).get("ref"))
        for element in policy.find("p:elements", NS):
            check(f"{name}/{element.get('id')}: element key", key, element.get("key", key))
    for name in ("MachineRunBlocklist", "UserRunBlocklist", "MachineRunPatterns", "UserRunPatterns"):
        lists = policies[name].findall("p:elements/p:list", NS)
        # REG_EXPAND_SZ values, so that entries written with variables work
        # from Group Policy.
        check(f"{name}: one list of name and command line, written expandable",
              [("true", None, "true")],
              [(l.get("explicitValue"), l.get("valuePrefix"), l.get("expandable")) for l in lists])
    interval = policies["ScanInterval"].find("p:elements/p:decimal", NS)
    check("ScanInterval: value name the service reads", strings["kPolicyIntervalValue"], interval.get("valueName"))
    low, high = int(interval.get("minValue")), int(interval.get("maxValue"))
    check("ScanInterval: bounds hold the service's default",
          True, low <= numbers["kDefaultInterval"] <= high and low >= 1000)

    places = policies["CoveredPlaces"].find("p:elements/p:multiText", NS)
    check("CoveredPlaces: a REG_MULTI_SZ the service reads", strings["kPolicyPlacesValue"],
          places.get("valueName") if places is not None else None)
    mode = policies["Mode"].find("p:elements/p:enum", NS)
    check("Mode: a REG_SZ the service reads", strings["kPolicyModeValue"],
          mode.get("valueName") if mode is not None else None)
    check("Mode: the two words the service knows", ["audit", "enforce"],
          sorted(v.text for v in mode.iterfind("p:item/p:value/p:string", NS)) if mode is not None else None)
    string_refs = references(admx, "string")
    presentation_refs = references(admx, "presentation")
    for language in LANGUAGES:
        adml = ET.parse(f"{policy_dir}/{language}/gatewick.adml").getroot()
        defined = {s.get("id") for s in adml.iterfind("p:resources/p:stringTable/p:string", NS)}
        check(f"{language}: every string the template uses", sorted(string_refs), sorted(string_refs & defined))
        presentations = {p.get("id"): p for p in adml.iterfind("p:resources/p:presentationTable/p:presentation", NS)}
        check(f"{language}: every presentation the template uses",
              sorted(presentation_refs), sorted(presentation_refs & set(presentations)))
        for name, policy in policies.items():
            presentation = presentations.get(re.sub(r"^\$\(presentation\.(.*)\)$", r"\1", policy.get("presentation", "")))
            if presentation is None:
                continue
            element_ids = sorted(e.get("id") for e in policy.find("p:elements", NS))
            ref_ids = sorted(child.get("refId") for child in presentation)
            check(f"{language}/{name}: presentation shows each element", element_ids, ref_ids)
        default = adml.find("p:resources/p:presentationTable/p:presentation[@id='ScanInterval']/p:decimalTextBox", NS)
        check(f"{language}: interval box defaults to the service's default",
              str(numbers["kDefaultInterval"]), default.get("defaultValue") if default is not None else None)

    print(f"{failures} failed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
