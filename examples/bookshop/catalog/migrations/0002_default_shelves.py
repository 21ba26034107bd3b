from django.db import migrations

from catalog.models import Shelf


def create_shelves(apps, schema_editor):
    for label in ("new", "used"):
        Shelf.objects.create(label=label)


class Migration(migrations.Migration):
    dependencies = [("catalog", "0001_initial")]

    operations = [
        migrations.RunPython(create_shelves),
    ]
