"""What the CityGML writer tests share: the namespace declarations a
written city model carries, the empty model, and a check by xmllint that
output is well-formed XML."""
import subprocess

DECLARATIONS = (
    ' xmlns:core="http://www.opengis.net/citygml/2.0" xmlns:gml="http://www.opengis.net/gml"'
    ' xmlns:bldg="http://www.opengis.net/citygml/building/2.0"'
    ' xmlns:gen="http://www.opengis.net/citygml/generics/2.0"'
    ' xmlns:grp="http://www.opengis.net/citygml/cityobjectgroup/2.0"'
    ' xmlns:xlink="http://www.w3.org/1999/xlink"'
)
DECLARATION = b'<?xml version="1.0" encoding="UTF-8"?>'
EMPTY_MODEL = DECLARATION + ("<core:CityModel" + DECLARATIONS + "></core:CityModel>").encode()


def well_formed(data, tmp_path):
    path = tmp_path / "out.gml"
    path.write_bytes(data)
    result = subprocess.run(["xmllint", "--noout", str(path)], capture_output=True, text=True)
    assert result.returncode == 0, result.stderr
