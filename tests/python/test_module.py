"""Start-up of _velmox: attributes, classes, exception classes, signatures."""
import inspect

import pytest

import _velmox

MODULE_ATTRIBUTES = [
    "Document",
    "read",
    "detect",
    "read_citygml",
    "CityGmlDocument",
    "VelmoxError",
    "UnknownFormatError",
    "UnsupportedError",
    "LimitExceededError",
    "InvalidDataError",
    "__version__",
]


def test_version_and_docstring():
    assert _velmox.__version__ == "0.3.3"
    assert _velmox.__doc__ == ""


def test_attributes_in_creation_order():
    own = [k for k in vars(_velmox) if not k.startswith("__") or k == "__version__"]
    assert own == MODULE_ATTRIBUTES


EXCEPTIONS = [
    ("VelmoxError", Exception, "Base class of all velmox errors."),
    ("UnknownFormatError", "VelmoxError", "The input is not a recognized drawing format."),
    ("UnsupportedError", "VelmoxError", "Valid input that uses a feature velmox does not implement."),
    ("LimitExceededError", "VelmoxError", "The input would exceed a configured resource limit."),
    ("InvalidDataError", "VelmoxError", "The input is truncated or violates the format."),
]


@pytest.mark.parametrize("name,base,doc", EXCEPTIONS, ids=[row[0] for row in EXCEPTIONS])
def test_exception_classes(name, base, doc):
    cls = getattr(_velmox, name)
    base = getattr(_velmox, base) if isinstance(base, str) else base
    assert cls.__bases__ == (base,)
    assert cls.__module__ == "_velmox"
    assert cls.__name__ == name
    assert cls.__doc__ == doc


@pytest.mark.parametrize("name", ["Document", "CityGmlDocument"])
def test_classes_cannot_be_instantiated(name):
    cls = getattr(_velmox, name)
    assert cls.__module__ == "velmox"
    assert cls.__name__ == name
    with pytest.raises(TypeError) as info:
        cls()
    assert str(info.value) == f"cannot create 'velmox.{name}' instances"


def test_class_docstrings():
    assert _velmox.Document.__doc__ == "A drawing in the format-neutral model."
    assert _velmox.CityGmlDocument.__doc__ == "Özgün CityGML nesne ağını ve XML uzantılarını koruyan belge."


SIGNATURES = [
    ("read", "(source, *, keep_raw=False, codepage=None, max_input_bytes=None, "
     "max_decompressed_bytes=None, max_objects=None, max_depth=None)",
     "Reads a drawing from a path or from bytes."),
    ("detect", "(data)", "Detects the format of `data` from its header; returns `None` when unrecognized."),
    ("read_citygml", "(data, options_json=None)",
     "CityGML baytlarını nötr modele indirgemeden okur; seçenekler ReadOptions JSON sözleşmesidir."),
    ("Document.to_dict", "($self)", "The whole document as nested dicts and lists."),
    ("Document.to_json", "($self, pretty=False)", "The whole document as a JSON string."),
    ("Document.to_svg", '($self, model=0, width=1600.0, stroke=1.0, background="#ffffff", text=True, '
     'expand_blocks=True, images=True)', "Renders one model as an SVG string."),
    ("Document.to_dxf", '($self, version="r2018")', "Writes the document as ASCII DXF text."),
    ("Document.entities", "($self, model=0)", "Iterates over the entities of one model as dicts."),
    ("Document.from_json", "(text)", "Yeni nötr modeli JSON sözleşmesinden oluşturur."),
    ("Document.to_dgn", "($self, seed, options_json=None)", None),
    ("Document.to_citygml", "($self, srs_name, lod=1)",
     "Koordinatları değiştirmeden genel CityGML geometrisi üretir."),
    ("Document.to_citygml_with_report", "($self, srs_name, lod=1, metadata_only=False)",
     "Returns XML bytes and diagnostics; metadata-only fallback is explicit."),
    ("CityGmlDocument.to_gml", "($self, options_json=None)",
     "UTF-8 CityGML baytlarını üretir; seçenekler ValidationOptions JSON sözleşmesidir."),
    ("CityGmlDocument.to_json", "($self)", "Özgün modeli düzenlenebilir JSON metnine dönüştürür."),
    ("CityGmlDocument.validate", "($self, options_json=None)",
     "Yapısal/geometrik kontrolleri çalıştırıp sayaçları döndürür."),
    ("CityGmlDocument.from_json", "(text)",
     "Yeni CityGML modelini JSON sözleşmesinden oluşturur ve yapısını denetler."),
    ("CityGmlDocument.to_document", "($self, lod=None)", "Seçilen LoD geometrisini nötr modele aktarır."),
    ("CityGmlDocument.preflight_tkgm", "($self, profile)",
     "Local TKGM checks for city-model-tender or digital-building-registration.\n"
     "Requires an explicit profile; never establishes official acceptance."),
]


def resolve(path):
    obj = _velmox
    for part in path.split("."):
        obj = getattr(obj, part)
    return obj


@pytest.mark.parametrize("path,signature,doc", SIGNATURES, ids=[row[0] for row in SIGNATURES])
def test_text_signatures_and_docstrings(path, signature, doc):
    fn = resolve(path)
    assert fn.__text_signature__ == signature
    if doc is not None:
        assert fn.__doc__ == doc
    inspect.signature(fn)  # the interpreter can parse it


def test_static_methods_need_no_instance():
    assert isinstance(inspect.getattr_static(_velmox.Document, "from_json"), staticmethod)
    assert isinstance(inspect.getattr_static(_velmox.CityGmlDocument, "from_json"), staticmethod)


GETTER_DOCS = {
    "format": 'File format family: `"dwg"`, `"dxf"`, `"dgn_v7"`, `"dgn_v8"` or `"unknown"`.',
    "version": 'Format version as written in the file (for example `"AC1032"`).',
    "application": "Producing application, if recorded.",
    "codepage": "Code page used for 8-bit strings, if known.",
    "units": 'Drawing units: `{"unit": ..., "meters_per_unit": ...}`.',
    "layers": "Layers as a list of dicts.",
    "blocks": "Block definitions as a list of dicts.",
    "models": "Models (model space, layouts, sheets) as a list of dicts.",
    "warnings": "Recoverable problems met while reading, as a list of dicts.",
}


def test_getter_docstrings():
    for name, doc in GETTER_DOCS.items():
        assert getattr(_velmox.Document, name).__doc__ == doc, name
