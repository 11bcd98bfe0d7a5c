"""Skins as the real-window tests put them on disk."""
import json
import os


def write_skin(folder, skin_id, name):
    """A skin folder as the store and the development folder hold them."""
    os.makedirs(os.path.join(folder, skin_id))
    with open(os.path.join(folder, skin_id, "theme.json"), "w", encoding="utf-8") as f:
        json.dump({"schemaVersion": 2, "id": skin_id, "name": name}, f)
    with open(os.path.join(folder, skin_id, "theme.css"), "w", encoding="utf-8") as f:
        f.write("body{color:#e6edf3}")
