from django.contrib import admin
from django.db import models


class Author(models.Model):
    name = models.CharField(max_length=100)
    nickname = models.CharField(max_length=100, null=True)
    biography = models.CharField(max_length=2000)
    birth_date = models.DateField(null=True)
    active = models.NullBooleanField()

    def __str__(self):
        return self.name


class Book(models.Model):
    title = models.CharField(max_length=200, blank=False)
    author = models.ForeignKey(Author, on_delete=models.CASCADE)
    isbn = models.CharField(max_length=13, primary_key=True, unique=False)
    published = models.DateField(unique_for_year="title")

    def get_absolute_url(self):
        return "/books/%s/" % self.pk

    def __str__(self):
        return self.title


class Catalogue(models.Model):
    f01 = models.IntegerField(default=0)
    f02 = models.IntegerField(default=0)
    f03 = models.IntegerField(default=0)
    f04 = models.IntegerField(default=0)
    f05 = models.IntegerField(default=0)
    f06 = models.IntegerField(default=0)
    f07 = models.IntegerField(default=0)
    f08 = models.IntegerField(default=0)
    f09 = models.IntegerField(default=0)
    f10 = models.IntegerField(default=0)
    f11 = models.IntegerField(default=0)
    f12 = models.IntegerField(default=0)
    f13 = models.IntegerField(default=0)
    f14 = models.IntegerField(default=0)
    f15 = models.IntegerField(default=0)
    f16 = models.IntegerField(default=0)
    f17 = models.IntegerField(default=0)
    f18 = models.IntegerField(default=0)
    f19 = models.IntegerField(default=0)
    f20 = models.IntegerField(default=0)
    f21 = models.IntegerField(default=0)


class Review(models.Model):
    class Meta:
        ordering = ["-id"]

    text = models.TextField()


class ShopItem(models.Model):
    price = models.IntegerField()


class ShopOrder(models.Model):
    placed = models.DateTimeField()


class ShopCart(models.Model):
    opened = models.DateTimeField()


class ShopUser(models.Model):
    email = models.EmailField()


class Shelf(models.Model):
    label = models.CharField(max_length=20)


class Publisher(models.Model):
    name = models.CharField(max_length=100)


class BookAdmin(admin.ModelAdmin):
    list_display = ["title"]
