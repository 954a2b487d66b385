#!/usr/bin/env python3

# SPDX-FileCopyrightText: 2026 The Telvaro developers
# SPDX-License-Identifier: GPL-3.0-or-later

"""Home Assistant's MQTT discovery rules, written down for the tests.

Reads a capture (JSON: {"messages": [{"topic", "payload"}...]}, every
message telvarod published, in order) and checks it as the hub would take
it: each discovery config against its platform's schema (required keys,
abbreviations, availability, device and origin blocks, entity categories),
each value template rendered against every state published on its topic
with an undefined that fails loudly, and each rendered value against what
the platform accepts. Prints one line per problem and exits 1 when there is
any; 0 and a summary otherwise.

The hub itself cannot run here: the rules below are the documented ones
(the MQTT integration's discovery schema), stricter where the hub would
only log a warning.
"""

import json
import re
import sys

import jinja2

# The abbreviations the hub expands before it validates a config (a part
# of its table: the keys a config of ours may use in either form).
ABBREVIATIONS = {
    "avty": "availability",
    "avty_mode": "availability_mode",
    "avty_t": "availability_topic",
    "cmd_t": "command_topic",
    "dev": "device",
    "dev_cla": "device_class",
    "ent_cat": "entity_category",
    "ic": "icon",
    "json_attr_t": "json_attributes_topic",
    "json_attr_tpl": "json_attributes_template",
    "max": "max",
    "min": "min",
    "mode": "mode",
    "o": "origin",
    "obj_id": "object_id",
    "ops": "options",
    "pl_avail": "payload_available",
    "pl_not_avail": "payload_not_available",
    "pl_off": "payload_off",
    "pl_on": "payload_on",
    "pl_prs": "payload_press",
    "pl_rst": "payload_reset",
    "stat_off": "state_off",
    "stat_on": "state_on",
    "stat_t": "state_topic",
    "step": "step",
    "uniq_id": "unique_id",
    "val_tpl": "value_template",
}
DEVICE_ABBREVIATIONS = {
    "ids": "identifiers",
    "cns": "connections",
    "mf": "manufacturer",
    "mdl": "model",
    "sw": "sw_version",
    "hw": "hw_version",
    "sa": "suggested_area",
    "via_device": "via_device",
    "cu": "configuration_url",
}
ORIGIN_ABBREVIATIONS = {"sw": "sw_version", "url": "support_url"}

COMMON = {
    "name", "unique_id", "object_id", "device", "origin", "availability", "availability_mode",
    "availability_topic", "payload_available", "payload_not_available", "entity_category", "icon",
    "enabled_by_default", "json_attributes_topic", "json_attributes_template", "qos", "encoding",
    "entity_picture",
}
PLATFORMS = {
    # platform: (required, optional)
    "switch": ({"command_topic"}, {"state_topic", "value_template", "payload_on", "payload_off", "state_on",
                                   "state_off", "device_class", "optimistic", "retain"}),
    "select": ({"command_topic", "options"}, {"state_topic", "value_template", "command_template", "optimistic",
                                              "retain"}),
    "number": ({"command_topic"}, {"state_topic", "value_template", "command_template", "min", "max", "step",
                                   "mode", "payload_reset", "unit_of_measurement", "device_class", "optimistic",
                                   "retain"}),
    "button": ({"command_topic"}, {"payload_press", "command_template", "device_class", "retain"}),
    "sensor": ({"state_topic"}, {"value_template", "device_class", "unit_of_measurement", "state_class",
                                 "expire_after", "force_update", "suggested_display_precision"}),
    "binary_sensor": ({"state_topic"}, {"value_template", "payload_on", "payload_off", "device_class",
                                        "expire_after", "force_update", "off_delay"}),
}
DEVICE_KEYS = {"identifiers", "connections", "name", "manufacturer", "model", "model_id", "sw_version",
               "hw_version", "serial_number", "suggested_area", "via_device", "configuration_url"}
ORIGIN_KEYS = {"name", "sw_version", "support_url"}
BINARY_SENSOR_CLASSES = {"connectivity", "problem", "running", "power", "plug", "update"}
TOPIC = re.compile(r"^(?P<prefix>[^/]+)/(?P<component>[a-z_]+)/(?:(?P<node>[A-Za-z0-9_-]+)/)?"
                   r"(?P<object>[A-Za-z0-9_-]+)/config$")
ICON = re.compile(r"^[a-z0-9_-]+:[a-z0-9-]+$")
MEMBER = re.compile(r"value_json\.([A-Za-z_][A-Za-z0-9_]*)")
# What the hub's state handlers take for unknown: a template that renders
# none.
UNKNOWN = "None"


class Checker:
    def __init__(self):
        self.problems = []
        self.configs = {}  # topic: expanded config
        self.states = {}  # topic: [payload text, ...] in order
        self.renders = 0
        # Undefined fails loudly: the hub would log a template warning.
        self.jinja = jinja2.Environment(undefined=jinja2.StrictUndefined)

    def problem(self, where, text):
        self.problems.append(f"{where}: {text}")

    @staticmethod
    def expand(config, table, where, checker):
        out = {}
        for key, value in config.items():
            full = table.get(key, key)
            if full in out:
                checker.problem(where, f"'{key}' and '{full}' both given")
            out[full] = value
        return out

    def discovery(self, topic, text):
        where = topic
        m = TOPIC.match(topic)
        if not m:
            self.problem(where, "not <prefix>/<component>/[<node_id>/]<object_id>/config")
            return
        component = m.group("component")
        if component not in PLATFORMS:
            self.problem(where, f"no platform '{component}'")
            return
        try:
            raw = json.loads(text)
        except ValueError as e:
            self.problem(where, f"not JSON: {e}")
            return
        if not isinstance(raw, dict):
            self.problem(where, "not a JSON object")
            return
        c = self.expand(raw, ABBREVIATIONS, where, self)
        required, optional = PLATFORMS[component]
        for key in sorted(required - c.keys()):
            self.problem(where, f"'{key}' is required")
        for key in sorted(c.keys() - required - optional - COMMON):
            self.problem(where, f"'{key}' is not a key of {component}")
        for key in ("name", "unique_id", "command_topic", "state_topic", "icon", "value_template", "payload_on",
                    "payload_off", "state_on", "state_off", "payload_press"):
            if key in c and not isinstance(c[key], str):
                self.problem(where, f"'{key}' must be text")
        if "device" in c and "unique_id" not in c:
            self.problem(where, "a device needs a unique_id")
        if "icon" in c and not ICON.match(str(c["icon"])):
            self.problem(where, f"icon '{c['icon']}' is not prefix:name")
        category = c.get("entity_category")
        if category is not None:
            if category not in ("config", "diagnostic"):
                self.problem(where, f"entity_category '{category}'")
            elif category == "config" and component in ("sensor", "binary_sensor"):
                self.problem(where, "a sensor cannot be of the config category")
        self.availability(where, c)
        self.device(where, c.get("device"))
        self.origin(where, c.get("origin"))
        if component == "select":
            options = c.get("options")
            if not isinstance(options, list) or not options or not all(isinstance(o, str) for o in options):
                self.problem(where, "options must be a list of text")
            elif len(set(options)) != len(options):
                self.problem(where, "options repeat")
        if component == "number":
            lo, hi, step = c.get("min", 1), c.get("max", 100), c.get("step", 1)
            if not all(isinstance(v, (int, float)) for v in (lo, hi, step)) or lo >= hi or step <= 0:
                self.problem(where, "min, max and step must be numbers, min < max, step > 0")
            if c.get("mode", "auto") not in ("auto", "box", "slider"):
                self.problem(where, f"mode '{c.get('mode')}'")
        if component == "switch":
            # What the switch sends is what it reads back (case included).
            on, off = c.get("payload_on", "ON"), c.get("payload_off", "OFF")
            if c.get("state_on", on) != on or c.get("state_off", off) != off:
                self.problem(where, "payload_on/off and state_on/off disagree")
        if component == "binary_sensor" and c.get("device_class") not in (None, *BINARY_SENSOR_CLASSES):
            self.problem(where, f"device_class '{c.get('device_class')}'")
        if "value_template" in c:
            try:
                self.jinja.from_string(c["value_template"])
            except jinja2.TemplateSyntaxError as e:
                self.problem(where, f"value_template: {e}")
        c["_component"] = component
        self.configs[topic] = c

    def availability(self, where, c):
        if "availability" in c and "availability_topic" in c:
            self.problem(where, "availability and availability_topic both given")
        entries = c.get("availability", [])
        if not isinstance(entries, list):
            self.problem(where, "availability must be a list")
            return
        for a in entries:
            a = self.expand(a, {"t": "topic", "pl_avail": "payload_available",
                                "pl_not_avail": "payload_not_available", "val_tpl": "value_template"}, where, self)
            if not isinstance(a.get("topic"), str):
                self.problem(where, "an availability entry needs a topic")
            extra = a.keys() - {"topic", "payload_available", "payload_not_available", "value_template"}
            if extra:
                self.problem(where, f"availability keys {sorted(extra)}")
        if c.get("availability_mode", "latest") not in ("all", "any", "latest"):
            self.problem(where, f"availability_mode '{c.get('availability_mode')}'")

    def device(self, where, d):
        if d is None:
            return
        if not isinstance(d, dict):
            self.problem(where, "device must be an object")
            return
        d = self.expand(d, DEVICE_ABBREVIATIONS, where, self)
        if not d.get("identifiers") and not d.get("connections"):
            self.problem(where, "a device needs identifiers or connections")
        ids = d.get("identifiers", [])
        if isinstance(ids, str):
            ids = [ids]
        if not isinstance(ids, list) or not all(isinstance(i, str) for i in ids):
            self.problem(where, "identifiers must be text or a list of text")
        for key in sorted(d.keys() - DEVICE_KEYS):
            self.problem(where, f"'{key}' is not a device key")

    def origin(self, where, o):
        if o is None:
            return
        o = self.expand(o, ORIGIN_ABBREVIATIONS, where, self)
        if not isinstance(o.get("name"), str) or not o["name"]:
            self.problem(where, "origin needs a name")
        for key in sorted(o.keys() - ORIGIN_KEYS):
            self.problem(where, f"'{key}' is not an origin key")
        url = o.get("support_url")
        if url is not None and not re.match(r"^https?://[^\s/]+", str(url)):
            self.problem(where, f"support_url '{url}' is not a URL")

    def across(self):
        """The rules that span configs: unique ids, devices behind others."""
        seen = {}
        devices = set()
        for topic, c in self.configs.items():
            uid = c.get("unique_id")
            if uid in seen:
                self.problem(topic, f"unique_id '{uid}' also in {seen[uid]}")
            seen[uid] = topic
            ids = c.get("device", {}).get("identifiers", [])
            devices.update([ids] if isinstance(ids, str) else ids)
        for topic, c in self.configs.items():
            via = c.get("device", {}).get("via_device")
            if via is not None and via not in devices:
                self.problem(topic, f"via_device '{via}' is no device announced")

    def render(self, topic, c, text):
        """One state message as the entity of `c` takes it."""
        component = c["_component"]
        template = c.get("value_template")
        value = text
        if template is not None:
            try:
                payload = json.loads(text)
            except ValueError:
                payload = None
            if isinstance(payload, dict):
                # The member the template reads must be there: without the
                # default the hub warns, with it a missing member hides.
                for member in MEMBER.findall(template):
                    if member not in payload:
                        self.problem(topic, f"state {text} has no '{member}' for {template}")
            try:
                value = self.jinja.from_string(template).render(value=text, value_json=payload)
            except jinja2.UndefinedError as e:
                self.problem(topic, f"{template} on {text}: {e}")
                return
            self.renders += 1
        value = value.strip()
        if component == "switch":
            accepted = {c.get("state_on", c.get("payload_on", "ON")), c.get("state_off", c.get("payload_off", "OFF")),
                        UNKNOWN}
            if value not in accepted:
                self.problem(topic, f"switch state '{value}' from {text} is none of {sorted(accepted)}")
        elif component == "binary_sensor":
            accepted = {c.get("payload_on", "ON"), c.get("payload_off", "OFF"), UNKNOWN}
            if value not in accepted:
                self.problem(topic, f"binary_sensor state '{value}' is none of {sorted(accepted)}")
        elif component == "select":
            if value not in c["options"] and value != UNKNOWN:
                self.problem(topic, f"select state '{value}' from {text} is not an option")
        elif component == "number":
            if value != c.get("payload_reset", UNKNOWN):
                try:
                    n = float(value)
                except ValueError:
                    self.problem(topic, f"number state '{value}' from {text} is no number")
                    return
                if not c.get("min", 1) <= n <= c.get("max", 100):
                    self.problem(topic, f"number state {n} beyond min and max")
        elif component == "sensor":
            if len(value) > 255:
                self.problem(topic, f"sensor state of {len(value)} characters (at most 255)")

    def availability_payloads(self, c, topic, text):
        for a in c.get("availability", []):
            if a.get("topic") == topic:
                accepted = {a.get("payload_available", "online"), a.get("payload_not_available", "offline")}
                if text not in accepted:
                    self.problem(topic, f"availability '{text}' is none of {sorted(accepted)}")

    def info(self, topic, text):
        try:
            info = json.loads(text)
        except ValueError:
            self.problem(topic, "not JSON")
            return
        for key in ("version", "node", "sets", "groups"):
            if key not in info:
                self.problem(topic, f"no '{key}'")
        for sid, s in info.get("sets", {}).items():
            if s.get("port") not in ("serial", "tcp", "rfc2217"):
                self.problem(topic, f"set {sid}: port kind '{s.get('port')}'")
            for g in s.get("groups", []):
                if sid not in info.get("groups", {}).get(g, []):
                    self.problem(topic, f"set {sid} in group {g}, which does not list it")

    def run(self, messages):
        for m in messages:
            topic, text = m["topic"], m["payload"]
            if topic.endswith("/config") and not text:
                self.configs.pop(topic, None)  # cleared: the hub forgets the entity
            elif topic.endswith("/config"):
                self.discovery(topic, text)
        self.across()
        for m in messages:
            topic, text = m["topic"], m["payload"]
            if not text:
                continue
            if topic.endswith("/info") and "/bridge/" in topic:
                self.info(topic, text)
            for c in self.configs.values():
                if c.get("state_topic") == topic:
                    self.render(topic, c, text)
                self.availability_payloads(c, topic, text)
        return not self.problems


def main():
    with open(sys.argv[1], encoding="utf-8") as f:
        capture = json.load(f)
    checker = Checker()
    ok = checker.run(capture["messages"])
    for p in checker.problems:
        print(p)
    print(f"{len(checker.configs)} configs, {checker.renders} templates rendered, {len(checker.problems)} problems")
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
